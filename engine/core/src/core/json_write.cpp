/*
 * Takes a JSON document by value, turns each -0 float in it to 0 and prints it with nlohmann's
 * dump, so the rewriting does not touch a document the caller keeps.
 */
#include "core/json_write.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_number.h"

namespace core {
namespace {

// Every float of the document through `written`; iterative, so a deep document cannot exhaust the stack.
template <class Json>
void tidy_numbers(Json& doc) {
    std::vector<Json*> todo{&doc};
    while (!todo.empty()) {
        Json* v = todo.back();
        todo.pop_back();
        // Integers are passed over, as they have no -0.
        if (v->is_number_float()) {
            auto& number = v->template get_ref<typename Json::number_float_t&>();
            number = written(number);
        } else if (v->is_structured()) {
            // The pointers stay good because only numbers are overwritten and no element is added
            // or removed.
            for (auto& item : *v) todo.push_back(&item);
        }
    }
}

template <class Json>
std::string text_of(Json& doc, int indent, BadUtf8 bad) {
    tidy_numbers(doc);
    return doc.dump(indent, ' ', false,
                    bad == BadUtf8::replace ? Json::error_handler_t::replace : Json::error_handler_t::strict);
}

}  // namespace

std::string json_text(nlohmann::json doc, int indent, BadUtf8 bad) { return text_of(doc, indent, bad); }
std::string json_text(nlohmann::ordered_json doc, int indent, BadUtf8 bad) { return text_of(doc, indent, bad); }

}  // namespace core
