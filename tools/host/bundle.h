// A CLAP bundle loaded the way a host loads one: dlopen, the exported entry record, its factories.
// Uses the plug-in only through the CLAP ABI. Depends on the project's CLAP declarations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_abi.h"

namespace host {

class Bundle {
public:
    // What closing the bundle does to its code: hosts usually keep a plug-in's shared object mapped after its
    // last use (the loader's RTLD_NODELETE); a host that really unloads it releases it with dlclose.
    enum class AtClose { keep_mapped, unload };

    // Loads the shared object, finds "clap_entry" and calls its init with the path. A path without a folder is
    // the file of that name in the current folder. Null and a message in `error` when any step fails.
    static std::unique_ptr<Bundle> open(const std::string& path, std::string& error,
                                        AtClose at_close = AtClose::keep_mapped);
    ~Bundle();  // the entry's deinit, then dlclose

    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& path() const { return path_; }
    const clap_plugin_entry_t& entry() const { return *entry_; }
    const void* factory(const char* id) const;
    const clap_plugin_factory_t* plugin_factory() const;
    const clap_plugin_factory_as_vst3_t* vst3_factory() const;
    const clap_plugin_factory_as_auv2_t* auv2_factory() const;

private:
    Bundle() = default;
    std::string path_;
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
};

struct Vst3Answer {
    std::string vendor;
    std::string category;
    bool has_component_id = false;
};

struct AuAnswer {
    std::string type;
    std::string subtype;
};

// What a bundle says about one plug-in, as a host reads it.
struct Listing {
    std::string id, name, vendor, url, manual_url, support_url, version, description;
    std::vector<std::string> features;
    std::optional<Vst3Answer> vst3;  // none when the factory is missing or answered null
    std::optional<AuAnswer> au;      // none when the factory is missing or answered false
};

// Every descriptor of the plug-in factory with the information factories' answers at the same index.
std::vector<Listing> list(const Bundle& bundle);

// The listing as text, one block per plug-in, with the factories' own fields first.
std::string format_listing(const Bundle& bundle, const std::vector<Listing>& listing);

}  // namespace host
