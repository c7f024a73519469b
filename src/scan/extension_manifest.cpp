#include "scan/extension_manifest.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kolvari {
namespace {

using nlohmann::json;

// SAX reader that checks the whole manifest but keeps only the top-level
// "name" member, so a huge manifest costs no more memory than its name.
class NameReader {
public:
    using string_t = json::string_t;

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return scalar(json(v)); }
    bool string(string_t& v) { return scalar(json(std::move(v))); }
    bool binary(json::binary_t& v) { return scalar(json(json::binary_t(std::move(v)))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& k) {
        if (depth_ == 1)
            name_next_ = k == "name";
        else if (!building_.empty())
            key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    bool top_is_object() const { return top_is_object_; }
    const json* name() const { return have_name_ ? &name_ : nullptr; }

private:
    bool scalar(json v) {
        if (!building_.empty()) {
            add(std::move(v));
        } else if (depth_ == 1 && name_next_) {
            take_name(std::move(v));
        }
        return true;
    }

    bool open(json container) {
        if (depth_ == 0) top_is_object_ = container.is_object();
        if (depth_ == kManifestMaxDepth) {
            error_ = "nested deeper than " + std::to_string(kManifestMaxDepth) + " levels";
            return false;
        }
        ++depth_;
        if (!building_.empty()) {
            building_.push_back(add(std::move(container)));
        } else if (depth_ == 2 && name_next_) {
            take_name(std::move(container));
            building_.push_back(&name_);
        }
        return true;
    }

    bool close() {
        if (!building_.empty()) building_.pop_back();
        --depth_;
        return true;
    }

    void take_name(json v) {
        name_ = std::move(v);  // a repeated "name" replaces the earlier one, as in a parsed object
        have_name_ = true;
        name_next_ = false;
    }

    // Adds a value to the innermost open container of the name being built.
    // Only that container grows, so the pointers to its ancestors stay valid.
    json* add(json v) {
        json& parent = *building_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }

    std::size_t depth_ = 0;
    bool top_is_object_ = false;
    bool name_next_ = false;
    bool have_name_ = false;
    json name_;
    std::vector<json*> building_;
    std::string key_;
    std::string error_;
};

}  // namespace

std::string manifest_extension_name(std::string_view manifest, const std::string& id) {
    // The JSON library would step over a byte-order mark; a manifest must not carry one.
    if (manifest.substr(0, 3) == "\xEF\xBB\xBF") throw ManifestError("the manifest begins with a byte-order mark");
    NameReader reader;
    if (!json::sax_parse(manifest.begin(), manifest.end(), &reader))
        throw ManifestError(reader.error().empty() ? "the manifest is not valid JSON" : reader.error());
    if (!reader.top_is_object()) throw ManifestError("the manifest's top level is not a JSON object");
    const json* name = reader.name();
    if (name == nullptr) return id;
    if (name->is_string()) return name->get<std::string>();
    return name->dump();
}

}  // namespace kolvari
