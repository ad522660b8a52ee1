// The manifest reader and the curated diagram on a large manifest, against a
// plain byte scan of the same text.
//
// usage: curated_bench [ENTRIES]   (default 20000)
//
// Prints the throughput of each step and the ratios that matter: the record
// reader against the generic value reader (the price of the typed faults) and
// against one pass over the bytes (the floor of any reader).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_reader.h"
#include "curated/curated.h"

#include "bench.h"

using namespace kestro;
using bench::best_of;

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;

    // Entries of every form over 100 modules of 50 classes each.
    CodeGraph graph;
    for (int mod = 0; mod < 100; ++mod) {
        for (int cls = 0; cls < 50; ++cls) {
            Class c;
            c.module = "pkg.m" + std::to_string(mod);
            c.name = "C" + std::to_string(cls);
            c.qualified = c.module + "." + c.name;
            for (int k = 0; k < 8; ++k) {
                Member m;
                m.name = "f" + std::to_string(k);
                m.is_method = k % 2;
                m.detail = "int";
                c.members.push_back(m);
            }
            graph.classes.push_back(std::move(c));
        }
    }
    std::string text = "{\n  \"direction\": \"LR\",\n  \"classes\": [\n";
    for (int i = 0; i < entries; ++i) {
        std::string file = "pkg/m" + std::to_string(i % 100) + ".py";
        std::string sym = "C" + std::to_string(i % 50);
        if (i) text += ",\n";
        if (i % 3 == 0)
            text += "    [\"e" + std::to_string(i) + "\", \"class\", \"" + file + "\", \"" + sym +
                    "\", [\"f1\", \"f3\"], [\"f0\"], null, \"note \\u00e9\"]";
        else
            text += "    {\"id\": \"e" + std::to_string(i) + "\", \"kind\": \"class\", \"file\": \"" + file +
                    "\", \"symbol\": \"" + sym + "\", \"stereotype\": \"entity\"}";
    }
    text += "\n  ],\n  \"relations\": [\n";
    for (int i = 0; i + 1 < entries; ++i) {
        if (i) text += ",\n";
        text += "    [\"e" + std::to_string(i) + "\", \"e" + std::to_string(i + 1) + "\", \"-->\", \"uses\"]";
    }
    text += "\n  ]\n}\n";
    const double mb = static_cast<double>(text.size()) / 1e6;

    volatile std::size_t sink = 0;
    double scan = best_of(5, [&] {
        std::size_t quotes = 0;
        for (char c : text) quotes += c == '"';
        sink = sink + quotes;
    });
    double value = best_of(5, [&] { sink = sink + json::read_value(text)->members.size(); });
    curated::Manifest manifest;
    double parse = best_of(5, [&] { manifest = *curated::parse_manifest(text); });
    std::string diagram;
    double render = best_of(5, [&] { diagram = *curated::render(manifest, graph); });

    std::printf("manifest: %d entries, %.1f MB; diagram %.1f MB\n", entries, mb,
                static_cast<double>(diagram.size()) / 1e6);
    std::printf("byte scan       %8.1f MB/s\n", mb / scan);
    std::printf("read_value      %8.1f MB/s\n", mb / value);
    std::printf("parse_manifest  %8.1f MB/s\n", mb / parse);
    std::printf("render          %8.1f entries/ms\n", entries / render / 1e3);
    std::printf("ratio parse_manifest / read_value time: %.2f\n", parse / value);
    std::printf("ratio parse_manifest / byte scan time:  %.1f\n", parse / scan);
    std::printf("ratio render / parse_manifest time:     %.2f\n", render / parse);
    return 0;
}
