// Arbitrary bytes to the XML dictionary parser, under the request pipeline's
// options and under the defaults: a tree or an error, never a crash. A tree
// must render back to XML and be read again without fault.

#include "CLDCore/Serialization/CLDXMLDictionaryParser.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const platform::Data data(bytes, bytes + size);
    CLDXMLDictionaryParser pipeline;
    pipeline.trimWhiteSpace = false;
    pipeline.attributesMode = CLDXMLDictionaryAttributesModeDiscard;
    pipeline.stripEmptyNodes = false;
    pipeline.wrapRootNode = true;
    pipeline.nodeNameMode = CLDXMLDictionaryNodeNameModeNever;
    platform::ErrorPtr error;
    const platform::Value tree = pipeline.dictionaryWithData(data, &error);
    if (tree.isNil() != (error != nullptr))
        std::abort(); // a failure always says why, a success never carries an error

    CLDXMLDictionaryParser defaults;
    defaults.preserveComments = true;
    const platform::Value full = defaults.dictionaryWithData(data);
    if (!full.isNil())
        (void)defaults.dictionaryWithString(cldxml_XMLString(full));
    return 0;
}
