/*
 * Loads a CLAP shared object, keeps it initialised for as long as its Bundle lives, and turns what
 * its factories say into text. Bundle::open stores the handle and the entry as it goes, and the
 * destructor undoes the steps that succeeded. The list function copies each plug-in's strings into
 * rows, joining the VST3 and AUv2 answers by index, and format_listing prints those rows after
 * fields it reads from the bundle itself. Entry and factory pointers lead into the loaded object,
 * so they must not be used after the Bundle is gone.
 */
#include "bundle.h"

#include <dlfcn.h>

#include <cstring>
#include <sstream>

#include "files.h"

namespace host {
namespace {

// A std::string must not be built from a null pointer, so an absent text becomes an empty one and
// the two look alike in a row.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

std::unique_ptr<Bundle> Bundle::open(const std::string& path, std::string& error, AtClose at_close) {
    // Owned from the start: each early return below destroys it, and the destructor closes the
    // handle if one was stored.
    std::unique_ptr<Bundle> bundle(new Bundle());
    bundle->path_ = path;
    // Kept mapped after dlclose by default, as hosts usually do: a plug-in and the libraries it pulls in may keep
    // process-wide state that must outlive the last instance.
    const int keep = at_close == AtClose::keep_mapped ? RTLD_NODELETE : 0;
    if (path.empty()) {
        error = "cannot load a bundle from an empty path";
        return nullptr;
    }
    // A name without a folder is the file in the current folder, as for any file argument: the loader would
    // search the library path for it instead (and load the program itself for an empty name).
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a
    // later call. RTLD_LOCAL keeps the bundle's symbols from satisfying those of libraries loaded
    // afterwards.
    bundle->handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
    if (!bundle->handle_) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    bundle->entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(bundle->handle_, "clap_entry"));
    if (!bundle->entry_) {
        error = path + " exports no clap_entry";
        return nullptr;
    }
    if (!clap_version_is_compatible(bundle->entry_->clap_version)) {
        error = path + " speaks an incompatible CLAP version";
        // Cleared so that the destructor skips deinit, which must only follow a successful init.
        // The handle stays set and is still closed.
        bundle->entry_ = nullptr;
        return nullptr;
    }
    // The entry must be initialised before any factory is asked for. It gets the same path as the
    // loader, "./" included.
    if (!bundle->entry_->init || !bundle->entry_->init(file.c_str())) {
        error = path + ": the entry's init failed";
        bundle->entry_ = nullptr;
        return nullptr;
    }
    return bundle;
}

Bundle::~Bundle() {
    // Runs before dlclose because deinit is code inside the object being released.
    if (entry_ && entry_->deinit) entry_->deinit();
    if (handle_) dlclose(handle_);
}

// Needs no check of entry_: open hands out only bundles whose entry was found and initialised.
const void* Bundle::factory(const char* id) const { return entry_->get_factory ? entry_->get_factory(id) : nullptr; }

const clap_plugin_factory_t* Bundle::plugin_factory() const {
    return static_cast<const clap_plugin_factory_t*>(factory(CLAP_PLUGIN_FACTORY_ID));
}

const clap_plugin_factory_as_vst3_t* Bundle::vst3_factory() const {
    return static_cast<const clap_plugin_factory_as_vst3_t*>(factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
}

const clap_plugin_factory_as_auv2_t* Bundle::auv2_factory() const {
    return static_cast<const clap_plugin_factory_as_auv2_t*>(factory(CLAP_PLUGIN_FACTORY_INFO_AUV2));
}

std::vector<Listing> list(const Bundle& bundle) {
    std::vector<Listing> out;
    const clap_plugin_factory_t* factory = bundle.plugin_factory();
    if (!factory) return out;
    const auto* vst3 = bundle.vst3_factory();
    const auto* au = bundle.auv2_factory();
    std::uint32_t count = factory->get_plugin_count(factory);
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
        // A skipped descriptor makes later rows move up: with index 1 null out of three, the
        // plug-in at index 2 becomes row 1. The information factories are still asked with the
        // bundle's own index.
        if (!d) continue;
        Listing row;
        row.id = text(d->id);
        row.name = text(d->name);
        row.vendor = text(d->vendor);
        row.url = text(d->url);
        row.manual_url = text(d->manual_url);
        row.support_url = text(d->support_url);
        row.version = text(d->version);
        row.description = text(d->description);
        // The feature array ends with a null pointer; a null array gives no features.
        for (const char* const* f = d->features; f && *f; ++f) row.features.emplace_back(*f);
        if (vst3 && vst3->get_vst3_info) {
            if (const clap_plugin_info_as_vst3_t* info = vst3->get_vst3_info(vst3, i)) {
                // Only the presence of a component id is kept, not its bytes.
                row.vst3 = Vst3Answer{text(info->vendor), text(info->features), info->componentId != nullptr};
            }
        }
        if (au && au->get_auv2_info) {
            clap_plugin_info_as_auv2_t info{};
            if (au->get_auv2_info(au, i, &info)) {
                // Ends both codes after at most four characters, whatever the plug-in wrote,
                // because the strings below are built by reading up to a NUL.
                info.au_type[4] = info.au_subt[4] = '\0';
                row.au = AuAnswer{info.au_type, info.au_subt};
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string format_listing(const Bundle& bundle, const std::vector<Listing>& listing) {
    // Every text the bundle gives is shown with its control characters escaped.
    std::ostringstream s;
    s << "bundle: " << printable(bundle.path()) << "\n";
    const clap_version_t v = bundle.entry().clap_version;
    s << "clap version: " << v.major << "." << v.minor << "." << v.revision << "\n";
    if (const auto* vst3 = bundle.vst3_factory()) {
        // These fields are read from the live factory, not from the rows, so the bundle must still
        // be open.
        s << "vst3 factory: vendor \"" << printable(text(vst3->vendor)) << "\", url \""
          << printable(text(vst3->vendor_url)) << "\", email ";
        // Streamed piece by piece: GCC 12 sees a false overlap (-Wrestrict) in "\"" + std::string.
        if (vst3->email_contact)
            s << '"' << printable(vst3->email_contact) << '"';
        else
            s << "none";
        s << "\n";
    } else {
        s << "vst3 factory: none\n";
    }
    if (const auto* au = bundle.auv2_factory()) {
        s << "auv2 factory: manufacturer \"" << printable(text(au->manufacturer_code)) << "\" \""
          << printable(text(au->manufacturer_name)) << "\"\n";
    } else {
        s << "auv2 factory: none\n";
    }
    // Counts the rows, so descriptors that came back null are not included.
    s << "plugins: " << listing.size() << "\n";
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const Listing& r = listing[i];
        s << "\n[" << i << "] " << printable(r.id) << "\n";
        s << "  name: " << printable(r.name) << "\n";
        s << "  vendor: " << printable(r.vendor) << "\n";
        s << "  version: " << printable(r.version) << "\n";
        s << "  url: " << printable(r.url) << "\n";
        // Printed only when it differs from the main url; an empty one beside a filled url
        // therefore still gets a line.
        if (r.manual_url != r.url) s << "  manual url: " << printable(r.manual_url) << "\n";
        if (r.support_url != r.url) s << "  support url: " << printable(r.support_url) << "\n";
        s << "  description: " << printable(r.description) << "\n";
        s << "  features:";
        // The first feature follows a space and the later ones a comma, as in "features:
        // instrument, stereo".
        for (std::size_t k = 0; k < r.features.size(); ++k) s << (k ? ", " : " ") << printable(r.features[k]);
        s << "\n";
        if (r.vst3) {
            s << "  vst3: vendor \"" << printable(r.vst3->vendor) << "\", category \"" << printable(r.vst3->category)
              << "\", component id " << (r.vst3->has_component_id ? "given" : "derived from the CLAP id") << "\n";
        } else {
            s << "  vst3: no answer\n";
        }
        if (r.au) {
            s << "  auv2: type \"" << printable(r.au->type) << "\", subtype \"" << printable(r.au->subtype) << "\"\n";
        } else {
            s << "  auv2: no answer\n";
        }
    }
    return s.str();
}

}  // namespace host
