// XML-to-dictionary parsing of a reply with many sibling elements, read with
// the request pipeline's options: the time per element must stay flat as the
// number of siblings grows.

#include "CLDCore/Serialization/CLDXMLDictionaryParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Leaf elements side by side: each closing tag collapses its element into
// the parent's entry for its name.
std::string siblings(int64_t count) {
    std::string xml = "<DeleteResult>";
    for (int64_t i = 0; i < count; ++i)
        xml += "<Key>k" + std::to_string(i) + "</Key>";
    return xml + "</DeleteResult>";
}

void BM_XMLSiblings(benchmark::State& state) {
    const std::string xml = siblings(state.range(0));
    CLDXMLDictionaryParser parser;
    parser.trimWhiteSpace = false;
    parser.attributesMode = CLDXMLDictionaryAttributesModeDiscard;
    parser.stripEmptyNodes = false;
    parser.wrapRootNode = true;
    parser.nodeNameMode = CLDXMLDictionaryNodeNameModeNever;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.dictionaryWithString(xml));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_XMLSiblings)->Arg(5'000)->Arg(20'000)->Arg(80'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
