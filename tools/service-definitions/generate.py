#!/usr/bin/env python3
"""Makes, from the description of each cloud service in this directory, the
service's definition document and its C++ model classes.

    generate.py            writes the generated files into the source tree
    generate.py --check    generates into a temporary directory and fails when
                           anything differs from the committed files
    generate.py --output DIR   writes the generated files under DIR

A description (storage.json, sts.json, persona-identity.json) holds the
service's metadata, its operations, its enumerations and simple shapes, and
one entry per structure with its members in declaration order. A member names
either its shape ("shape") or its kind ("type"), from which the shape follows:

    "string", "integer", "long", "boolean", "blob", "map"
    "timestamp"            (the model writes "yyyy-MM-dd'T'HH:mm:ss'Z'")
    "timestamp rfc822"     (the model writes "EEE, dd MMM yyyy HH:mm:ss z")
    "enum NAME"            a text of the enumeration NAME
    "structure NAME"       a nested structure
    "list string" | "list enum NAME" | "list structure NAME"

and, for the wire, "location" ("uri", "header", "headers", "querystring",
"statusCode"), "locationName", "flattened", "items" (the element name of a
wrapped list's items), "xmlAttribute", "xmlNamespace" (a key of the
description's "xmlNamespaces") and "streaming". A structure may name its
"payload" member and an "xmlNamespace".

Simple shapes that a "type" implies are named after the member, or after the
description's "simpleShapeNames" entry for "Structure.Member" or for the
member name; lists after the member when
the member name always means the same list, otherwise after their item shape
followed by "List".

Only the Python standard library is used. The generated files are committed:
neither the build nor the tests run this script, except the drift test that
runs it with --check.
"""

import argparse
import filecmp
import json
import os
import re
import sys
import tempfile
from collections import OrderedDict

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DESCRIPTIONS = ["storage.json", "sts.json", "persona-identity.json"]

# The base classes of request models (inputs of operations) and of every
# other model.
REQUEST_BASE = ("CLDRequest", "CLDCore/Networking/CLDRequest.h")
MODEL_BASE = ("CLDModel", "CLDCore/Serialization/CLDMapModel.h")

SCALAR_TYPES = {"string", "integer", "long", "boolean", "timestamp", "blob"}


class DescriptionError(Exception):
    pass


def load(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=OrderedDict)


# ---------------------------------------------------------------------------
# Naming


def property_name(member, naming):
    """The model property of a member."""
    if naming == "storage":
        special = {"ID": "identifier", "Id": "identifier", "Delete": "remove", "Type": "types",
                   "Protocol": "protocols"}
        if member in special:
            return special[member]
        if member.startswith("Copy"):
            return "replicate" + member[len("Copy"):]
    if len(member) > 1 and member[0].isupper() and member[1].isupper():
        return member
    return member[0].lower() + member[1:]


def class_name(prefix, shape, naming):
    if naming == "storage":
        if shape.startswith("Copy"):
            shape = "Replicate" + shape[len("Copy"):]
        if shape == "Delete":
            shape = "Remove"
    return prefix + shape


def enumerator_name(text):
    """An identifier for an enumeration text: its words in CamelCase, "*" as All."""
    if text == "":
        return "Empty"
    name = ""
    for word in re.findall(r"[A-Za-z0-9]+|\*", text):
        if word == "*":
            word = "All"
        elif word.upper() == word:
            word = word.capitalize()
        name += word[0].upper() + word[1:]
    return name


# ---------------------------------------------------------------------------
# The service model: every structure's members resolved to shapes and kinds


class Member:
    def __init__(self, entry, structure):
        self.entry = entry
        self.name = entry["name"]
        self.structure = structure
        self.shape = None       # the shape name in the document
        self.kind = None        # string, integer, long, boolean, timestamp, blob, map, enum, structure, list
        self.target = None      # enumeration or structure name (or the list's item kind)
        self.item_kind = None   # for lists: string, enum or structure
        self.date_format = "iso8601"


class Service:
    def __init__(self, description):
        self.d = description
        self.family = description["family"]
        self.naming = self.family["propertyNaming"]
        self.prefix = self.family["classPrefix"]
        self.enums = description.get("enumerations", OrderedDict())
        self.structures = description["structures"]
        self.simple = OrderedDict(description.get("simpleShapes", OrderedDict()))
        self.derived = OrderedDict()   # shapes implied by member kinds
        self.members = OrderedDict()   # structure name -> [Member]
        inputs = [op["input"] for op in description["operations"] if "input" in op]
        self.requests = set(inputs)
        for name in self.structures:
            self.members[name] = [self.resolve(Member(e, name)) for e in self.structures[name]["members"]]
        self.name_lists()
        self.check()

    # -- members -----------------------------------------------------------

    def resolve(self, m):
        e = m.entry
        if "shape" in e:
            m.shape = e["shape"]
            shape = self.shape_entry(m.shape)
            t = shape["type"]
            if t == "structure":
                m.kind, m.target = "structure", m.shape
            elif t == "list":
                item = shape["member"]["shape"]
                item_shape = self.shape_entry(item)
                m.kind = "list"
                m.item_kind = "structure" if item_shape["type"] == "structure" else "string"
                m.target = item
            elif t == "string" and "enum" in shape:
                m.kind, m.target = "enum", m.shape
            else:
                m.kind = t
            return m
        words = e["type"].split()
        if words[0] in SCALAR_TYPES or words[0] == "map":
            m.kind = words[0]
            if words[0] == "timestamp" and words[1:] == ["rfc822"]:
                m.date_format = "rfc822"
            names = self.d.get("simpleShapeNames", {})
            m.shape = names.get(m.structure + "." + m.name, names.get(m.name, m.name))
            self.derive(m.shape, self.simple_shape(m))
        elif words[0] == "enum":
            m.kind, m.target, m.shape = "enum", words[1], words[1]
            if words[1] not in self.enums:
                raise DescriptionError("unknown enumeration " + words[1])
        elif words[0] == "structure":
            m.kind, m.target, m.shape = "structure", words[1], words[1]
            if words[1] not in self.structures:
                raise DescriptionError("unknown structure " + words[1])
        elif words[0] == "list":
            m.kind = "list"
            m.item_kind = words[1]
            m.target = words[2] if len(words) > 2 else None
            # named once every list is known (name_lists)
        else:
            raise DescriptionError("unknown type " + e["type"])
        return m

    def simple_shape(self, m):
        if m.kind == "map":
            return OrderedDict([("type", "map"), ("key", {"shape": m.shape + "Key"}),
                                ("value", {"shape": m.shape + "Value"})])
        shape = OrderedDict([("type", m.kind)])
        fmt = self.d.get("timestampFormats", {}).get(m.shape)
        if m.kind == "timestamp" and fmt:
            shape["timestampFormat"] = fmt
        return shape

    def derive(self, name, shape):
        known = self.derived.get(name)
        if known is not None and known != shape:
            raise DescriptionError("shape %s means two things: %s and %s" % (name, known, shape))
        self.derived[name] = shape
        if shape["type"] == "map":
            for part in ("key", "value"):
                self.derive(shape[part]["shape"], OrderedDict([("type", "string")]))

    def list_signature(self, m):
        return (m.item_kind, m.target, bool(m.entry.get("flattened")), m.entry.get("items"))

    def name_lists(self):
        meanings = OrderedDict()
        for members in self.members.values():
            for m in members:
                if m.kind == "list" and m.shape is None:
                    meanings.setdefault(m.name, set()).add(self.list_signature(m))
        for members in self.members.values():
            for m in members:
                if m.kind != "list" or m.shape is not None:
                    continue
                signature = self.list_signature(m)
                if len(meanings[m.name]) == 1:
                    m.shape = m.name
                else:
                    m.shape = (m.target or "String") + "List"
                item = OrderedDict()
                if m.item_kind == "string":
                    item_shape = "String"
                    self.derive("String", OrderedDict([("type", "string")]))
                else:
                    item_shape = m.target
                item["shape"] = item_shape
                if m.entry.get("items"):
                    item["locationName"] = m.entry["items"]
                shape = OrderedDict([("type", "list"), ("member", item)])
                if signature[2]:
                    shape["flattened"] = True
                self.derive(m.shape, shape)

    def shape_entry(self, name):
        if name in self.structures:
            return {"type": "structure"}
        if name in self.enums:
            return {"type": "string", "enum": self.enums[name]}
        if name in self.simple:
            return self.simple[name]
        raise DescriptionError("unknown shape " + name)

    def check(self):
        taken = set(self.structures) | set(self.enums) | set(self.simple)
        for name in self.derived:
            if name in taken:
                raise DescriptionError("derived shape %s collides with a named shape" % name)
        for name, members in self.members.items():
            props = [property_name(m.name, self.naming) for m in members]
            if len(set(props)) != len(props):
                raise DescriptionError("two members of %s make the same property" % name)

    # -- the document -------------------------------------------------------

    def member_rule(self, m):
        rule = OrderedDict([("shape", m.shape)])
        for key in ("location", "locationName"):
            if key in m.entry:
                rule[key] = m.entry[key]
        if m.entry.get("xmlAttribute"):
            rule["xmlAttribute"] = True
        if "xmlNamespace" in m.entry:
            rule["xmlNamespace"] = self.d["xmlNamespaces"][m.entry["xmlNamespace"]]
        if m.entry.get("streaming"):
            rule["streaming"] = True
        return rule

    def structure_shape(self, name):
        s = self.structures[name]
        shape = OrderedDict([("type", "structure")])
        if "required" in s:
            shape["required"] = s["required"]
        shape["members"] = OrderedDict((m.name, self.member_rule(m)) for m in self.members[name])
        if "payload" in s:
            shape["payload"] = s["payload"]
        if "xmlNamespace" in s:
            shape["xmlNamespace"] = self.d["xmlNamespaces"][s["xmlNamespace"]]
        for key in ("exception", "error", "fault"):
            if key in s:
                shape[key] = s[key]
        return shape

    def document(self):
        operations = OrderedDict()
        for op in self.d["operations"]:
            entry = OrderedDict([("name", op["name"]), ("http", op["http"])])
            if "input" in op:
                entry["input"] = {"shape": op["input"]}
            if "output" in op:
                entry["output"] = OrderedDict([("shape", op["output"])])
                if "resultWrapper" in op:
                    entry["output"]["resultWrapper"] = op["resultWrapper"]
            if "errors" in op:
                entry["errors"] = [{"shape": e} for e in op["errors"]]
            if op.get("deprecated"):
                entry["deprecated"] = True
            operations[op["name"]] = entry
        shapes = {}
        for name in self.structures:
            shapes[name] = self.structure_shape(name)
        for name, values in self.enums.items():
            shapes[name] = OrderedDict([("type", "string"), ("enum", values)])
        shapes.update(self.simple)
        shapes.update(self.derived)
        return OrderedDict([("version", self.d["version"]), ("metadata", self.d["metadata"]),
                            ("operations", operations),
                            ("shapes", OrderedDict(sorted(shapes.items())))])

    # -- the model classes --------------------------------------------------

    def model_structures(self):
        """Structures with a model class, by class name."""
        names = [n for n in self.structures if not self.structures[n].get("exception")]
        return sorted(names, key=lambda n: class_name(self.prefix, n, self.naming))


# ---------------------------------------------------------------------------
# C++ output

GENERATED = "// Generated by tools/service-definitions/generate.py from {source}; do not edit.\n"


def cpp_string(text):
    out = '"'
    for ch in text:
        if ch in '"\\':
            out += "\\" + ch
        elif ord(ch) < 0x20:
            out += "\\x%02x" % ord(ch)
        else:
            out += ch
    return out + '"'


class Emitter:
    def __init__(self, service, source):
        self.s = service
        self.source = source
        self.prefix = service.prefix
        self.files = OrderedDict()

    def cls(self, shape):
        return class_name(self.prefix, shape, self.s.naming)

    def enum_type(self, name):
        return self.prefix + name

    # -- enumerations --------------------------------------------------------

    def enumerations_header(self):
        lines = ["#pragma once", GENERATED.format(source=self.source).rstrip(),
                 "// The enumerations of the service's model classes. Each travels as one of",
                 "// its texts and is held as a signed integer: 0 when not set or not",
                 "// recognised, otherwise the text's position (from 1).", "",
                 '#include "CLDCore/Serialization/CLDMapTransformerAdditions.h"', "",
                 "#include <cstdint>", "#include <string_view>", ""]
        for name, values in self.s.enums.items():
            t = self.enum_type(name)
            lines.append("enum class %s : int64_t {" % t)
            lines.append("    Unknown = 0,")
            seen = set()
            for i, text in enumerate(values, 1):
                ident = enumerator_name(text)
                if ident in seen or ident == "Unknown":
                    raise DescriptionError("enumerator %s repeats in %s" % (ident, name))
                seen.add(ident)
                lines.append("    %s = %d," % (ident, i))
            lines.append("};")
            lines.append("template <> struct CLDEnumerationTexts<%s> {" % t)
            texts = ", ".join(cpp_string(v) for v in values)
            lines.append("    static constexpr std::string_view texts[] = {%s};" % texts)
            lines.append("};")
            lines.append("")
        return "\n".join(lines).rstrip() + "\n"

    # -- classes -------------------------------------------------------------

    def base_of(self, shape):
        return REQUEST_BASE if shape in self.s.requests else MODEL_BASE

    def member_decl(self, m):
        prop = property_name(m.name, self.s.naming)
        if m.kind == "enum":
            return "%s %s = %s::Unknown;" % (self.enum_type(m.target), prop, self.enum_type(m.target))
        if m.kind == "structure":
            return "std::shared_ptr<%s> %s;" % (self.cls(m.target), prop)
        return "platform::Value %s;" % prop

    def class_comment(self, shape):
        ins = [op["name"] for op in self.s.d["operations"] if op.get("input") == shape]
        outs = [op["name"] for op in self.s.d["operations"] if op.get("output") == shape]
        parts = []
        if ins:
            parts.append("input of " + " and ".join(ins))
        if outs:
            parts.append("output of " + " and ".join(outs))
        text = "; ".join(parts) if parts else "a record held by other models"
        return "// Shape %s: %s." % (shape, text)

    def model_header(self):
        s = self.s
        includes = sorted({self.base_of(n)[1] for n in s.model_structures()})
        lines = ["#pragma once", GENERATED.format(source=self.source).rstrip(),
                 "// The model classes of the service: one per structure shape of its",
                 "// definition, with one property per member. Each class maps its",
                 "// properties to the members' wire names and converts dates,",
                 "// enumerations and nested models through value transformers.", ""]
        lines += ['#include "%s"' % i for i in includes]
        if s.enums:
            lines.append('#include "%s/%sEnumerations.h"' % (s.family["directory"], self.prefix))
        lines += ['#include "CLDCore/Serialization/CLDModelFamily.h"', '#include "platform/foundation/Value.h"',
                  "", "#include <memory>", "#include <vector>", ""]
        names = s.model_structures()
        for n in names:
            lines.append("class %s;" % self.cls(n))
        lines.append("")
        lines.append("// Every class of the family, in name order.")
        lines.append("const std::vector<CLDModelFamilyMember>& %sModelFamily();" % self.prefix)
        lines.append("")
        for n in names:
            c = self.cls(n)
            lines.append(self.class_comment(n))
            lines.append("class %s : public %s {" % (c, self.base_of(n)[0]))
            lines.append("public:")
            for m in s.members[n]:
                lines.append("    " + self.member_decl(m))
            lines.append("    CLD_MODEL_DECLARE(%s)" % c)
            lines.append("};")
            lines.append("")
        return "\n".join(lines).rstrip() + "\n"

    def transformer(self, m):
        if m.kind == "enum":
            return "cldmap_enumerationTransformer<%s>" % self.enum_type(m.target)
        if m.kind == "structure":
            return "cldmap_nestedModelTransformer<%s>" % self.cls(m.target)
        if m.kind == "list" and m.item_kind == "structure":
            return "cldmap_modelArrayTransformer<%s>" % self.cls(m.target)
        if m.kind == "timestamp":
            if self.s.family["dateTransformer"] == "seconds":
                return "cldmap_secondsSince1970DateTransformer"
            fmt = "CLDRFC822Date1Format" if m.date_format == "rfc822" else "CLDISO8601Date1Format"
            return "[] { return cldmap_wireDateTransformer(%s); }" % fmt
        return None

    def value_class(self, m):
        return {"string": "String", "integer": "Number", "long": "Number", "boolean": "Number",
                "timestamp": "Date", "map": "Dictionary", "list": "Array", "blob": ""}.get(m.kind)

    def class_definition(self, n):
        c = self.cls(n)
        base = self.base_of(n)[0]
        lines = ["CLD_MODEL_DEFINE(%s, %s, [](CLDModelClassBuilder<%s>& c) {" % (c, base, c)]
        members = self.s.members[n]
        for m in members:
            prop = property_name(m.name, self.s.naming)
            if m.kind == "structure":
                lines.append('    c.property("%s", &%s::%s, "%s");' % (prop, c, prop, self.cls(m.target)))
            elif m.kind == "enum" or not self.value_class(m):
                lines.append('    c.property("%s", &%s::%s);' % (prop, c, prop))
            else:
                lines.append('    c.property("%s", &%s::%s, "%s");' % (prop, c, prop, self.value_class(m)))
        if members:
            pairs = ", ".join('{"%s", "%s"}' % (property_name(m.name, self.s.naming), m.name) for m in members)
            lines.append("    c.JSONKeyPaths({%s});" % pairs)
        else:
            lines.append("    c.JSONKeyPaths({});")
        for m in members:
            t = self.transformer(m)
            if t:
                lines.append('    c.JSONTransformer("%s", %s);' % (property_name(m.name, self.s.naming), t))
        lines.append("})")
        return lines

    def model_sources(self):
        names = self.s.model_structures()
        size = self.s.family["sourcesPerFile"]
        header = '#include "%s/%sModel.h"' % (self.s.family["directory"], self.prefix)
        chunks = [names[i:i + size] for i in range(0, len(names), size)]
        sources = OrderedDict()
        for index, chunk in enumerate(chunks, 1):
            lines = [GENERATED.format(source=self.source).rstrip(),
                     "// Classes %s to %s." % (self.cls(chunk[0]), self.cls(chunk[-1])), "", header, "",
                     '#include "CLDCore/Serialization/CLDMapTransformerAdditions.h"',
                     '#include "CLDCore/Utility/CLDDateExtensions.h"', ""]
            for n in chunk:
                lines += self.class_definition(n)
                lines.append("")
            sources["%sModel%d.cpp" % (self.prefix, index)] = "\n".join(lines).rstrip() + "\n"
        family = [GENERATED.format(source=self.source).rstrip(), "", header, "",
                  "const std::vector<CLDModelFamilyMember>& %sModelFamily() {" % self.prefix,
                  "    // Never destroyed: read on any thread until the process ends.",
                  "    static const auto* family = new std::vector<CLDModelFamilyMember>{"]
        for n in names:
            family.append('        {"%s", &%s::modelClass},' % (n, self.cls(n)))
        family += ["    };", "    return *family;", "}"]
        sources["%sModelFamily.cpp" % self.prefix] = "\n".join(family) + "\n"
        return sources

    # -- the definition document ----------------------------------------------

    def resources(self, document_text):
        r = self.prefix + "Resources"
        header = "\n".join([
            "#pragma once", GENERATED.format(source=self.source).rstrip(),
            "// The service's definition document, parsed once per process.", "",
            '#include "CLDCore/Definitions/CLDServiceResources.h"', "",
            "#include <string_view>", "",
            "class %s : public CLDServiceResources {" % r,
            "public:",
            "    // The one instance, made (and its document parsed) on first use.",
            "    static const %s& sharedInstance();" % r,
            "    // The document's text.",
            "    static std::string_view definitionText();", "",
            "private:",
            "    %s() : CLDServiceResources(definitionText()) {}" % r,
            "};", ""])
        delimiter = "CLDDEF"
        if ")" + delimiter + '"' in document_text:
            raise DescriptionError("the document holds the raw-string delimiter")
        source = "\n".join([
            GENERATED.format(source=self.source).rstrip(), "",
            '#include "%s/%s.h"' % (self.s.family["directory"], r), "",
            "const %s& %s::sharedInstance() {" % (r, r),
            "    static const %s* instance = new %s; // lives for the whole process" % (r, r),
            "    return *instance;",
            "}", "",
            "std::string_view %s::definitionText() {" % r,
            '    static constexpr std::string_view text = R"%s(%s)%s";' % (delimiter, document_text, delimiter),
            "    return text;",
            "}", ""])
        return header, source

    def cmake(self, sources):
        lines = [GENERATED.format(source=self.source).replace("//", "#").rstrip()]
        srcs = " ".join(sorted(list(sources) + ["%sResources.cpp" % self.prefix]))
        lines.append("wt_library(%s SOURCES %s DEPS clddefinitions cldcore_networking)" % (self.s.family["library"], srcs))
        return "\n".join(lines) + "\n"

    def emit(self):
        document_text = json.dumps(self.s.document(), indent=1, ensure_ascii=False) + "\n"
        out = OrderedDict()
        out[self.s.family["document"]] = document_text
        if self.s.enums:
            out["%sEnumerations.h" % self.prefix] = self.enumerations_header()
        out["%sModel.h" % self.prefix] = self.model_header()
        sources = self.model_sources()
        out.update(sources)
        header, source = self.resources(document_text)
        out["%sResources.h" % self.prefix] = header
        out["%sResources.cpp" % self.prefix] = source
        out["CMakeLists.txt"] = self.cmake(sources)
        return OrderedDict((os.path.join(self.s.family["directory"], k), v) for k, v in out.items())


def generate():
    files = OrderedDict()
    for name in DESCRIPTIONS:
        service = Service(load(name))
        files.update(Emitter(service, "tools/service-definitions/" + name).emit())
    return files


def write(files, root):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed files")
    parser.add_argument("--output", help="write under this directory instead of the source tree")
    args = parser.parse_args()
    try:
        files = generate()
    except DescriptionError as error:
        print("description error: %s" % error, file=sys.stderr)
        return 2
    if args.check:
        with tempfile.TemporaryDirectory() as temporary:
            write(files, temporary)
            stale = [p for p in files
                     if not os.path.exists(os.path.join(ROOT, p))
                     or not filecmp.cmp(os.path.join(temporary, p), os.path.join(ROOT, p), shallow=False)]
        for path in stale:
            print("out of date: %s (run tools/service-definitions/generate.py)" % path, file=sys.stderr)
        return 1 if stale else 0
    write(files, args.output or ROOT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
