// libFuzzer harness of the JSON reader: the generic value reader, package.json
// names and the curated manifest reader, then the curated diagram of every
// manifest that reads. Built and run by tests/fuzz/run (clang, not part of
// the normal build).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "curated/curated.h"

namespace {

// A fault text must end in " at line L column C" with a column inside the text.
void check_fault(std::string_view text, const std::string& message) {
    auto at = message.rfind(" at line ");
    if (at == std::string::npos) std::abort();
    auto col = message.rfind(" column ");
    if (col == std::string::npos || col < at) std::abort();
    unsigned long column = std::strtoul(message.c_str() + col + 8, nullptr, 10);
    if (column > text.size()) std::abort();
}

const kestro::CodeGraph& graph() {
    static const kestro::CodeGraph g = [] {
        kestro::CodeGraph out;
        kestro::Class c;
        c.name = "A";
        c.module = "a";
        c.qualified = "a.A";
        kestro::Member m;
        m.name = "x";
        m.detail = "A~B~";
        c.members.push_back(m);
        out.classes.push_back(c);
        kestro::Class box = c;
        box.name = "a";
        box.qualified = "a";
        box.annotation = "module";
        out.classes.push_back(box);
        return out;
    }();
    return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so reading one byte past the text is caught.
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = kestro::json::read_value(text);
    if (!value) check_fault(text, value.error().to_string());
    auto name = kestro::json::package_name(text);
    if (name && !value) std::abort();

    auto manifest = kestro::curated::parse_manifest(text);
    if (!manifest) {
        check_fault(text, manifest.error().to_string());
    } else {
        // Every manifest that reads is also one JSON value.
        if (!value) std::abort();
        auto diagram = kestro::curated::render(*manifest, graph());
        if (diagram && diagram->rfind("classDiagram\n", 0) != 0) std::abort();
    }
    return 0;
}
