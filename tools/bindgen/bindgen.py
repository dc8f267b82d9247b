#!/usr/bin/env python3
"""Binding generator: turns binding tables into C++ classes over platform/xml.

Inputs are table files: NAME.tbl holds the module NAME (its `module` line
must say so) and NAME.set holds shared row sets. The format is described in
docs/ARCHITECTURE.md ("Binding generator"). Every error names file and line
and fails with exit status 1. Outputs are rewritten only when their text
changes, so a build recompiles only what a table edit really touched.
"""

import argparse
import os
import re
import sys
import uuid

VALUE_TYPES = {
    # name: (C++ type, parameter type, reader, writer)
    "text": ("std::string", "const std::string&", None, None),
    "Int64": ("int64_t", "int64_t", "XMLToInt64", "XMLFromInt64"),
    "UInt32": ("uint32_t", "uint32_t", "XMLToUInt32", "XMLFromUInt32"),
    "Integer": ("int32_t", "int32_t", "XMLToInteger", "XMLFromInt64"),
    "Int16": ("int16_t", "int16_t", "XMLToInt16", "XMLFromInt64"),
    "UInt8": ("uint8_t", "uint8_t", "XMLToUInt8", "XMLFromInt64"),
    "Boolean": ("bool", "bool", "XMLToBoolean", "XMLFromBoolean"),
    "Double": ("double", "double", "XMLToDouble", "XMLFromDouble"),
    "Single": ("float", "float", "XMLToSingle", "XMLFromSingle"),
}
ROOT_BASES = ("TXMLNode", "TXMLNodeCollection")
MEMBER_KINDS = ("attr", "text", "elem", "many", "item", "reg", "after", "use")
KIND_NAMES = {"attr": "Attribute", "text": "TextElement", "elem": "Element",
              "many": "Repeated", "textlist": "TextList", "item": "Item"}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# A namespace on a reg or elem line: an absolute URI, scheme first.
NAMESPACE_URI = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:[^\s\"\\]+$")
XML_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_.:-]*$")


class TableError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where[0]}:{where[1]}: {message}")


class Member:
    def __init__(self, kind, xml, type_, where):
        self.kind = kind          # attr text elem many item reg after
        self.xml = xml
        self.type = type_         # value type, class, or list class (text lists)
        self.where = where
        self.prop = None          # property name (as override or derived)
        self.absent = None
        self.list_class = None    # many: explicit list class
        self.text_list = False    # many TAG text LIST
        self.ns = ""              # reg, elem: the child's namespace; empty is the owner's


class BindingClass:
    def __init__(self, name, base, where, module, stub=False, noiface=False):
        self.name = name
        self.base = base
        self.where = where
        self.module = module
        self.stub = stub
        self.noiface = noiface
        self.members = []
        self.textlist = False     # a text list class declared with `textlist`
        self.imported = False


class Model:
    def __init__(self):
        self.classes = {}
        self.modules = {}         # module -> [class names] (declaration order)
        self.module_files = {}    # module -> table path
        self.module_imported = {} # module -> whether another build emits it
        self.sets = {}            # set name -> (size, rows, where)
        self.expects = []         # (class, {key: count}, where)
        self.lists = {}           # list class -> (item class, module, where)


def split_line(raw):
    code = raw.split("#", 1)[0].rstrip()
    return code, bool(code) and code[0] in " \t"


def parse_member(tokens, where):
    kind = tokens[0]
    if kind not in MEMBER_KINDS:
        raise TableError(where, f"unknown member kind '{kind}'")
    if kind == "use":
        if len(tokens) != 2:
            raise TableError(where, "use needs one set name")
        return Member("use", None, tokens[1], where)
    if len(tokens) < 3:
        raise TableError(where, f"{kind} needs a name and a type")
    member = Member(kind, tokens[1], tokens[2], where)
    if not XML_NAME.match(member.xml):
        raise TableError(where, f"bad XML name '{member.xml}'")
    rest = tokens[3:]
    if kind == "many" and member.type == "text":
        if not rest:
            raise TableError(where, "a text list needs its list class")
        member.text_list = True
        member.type = rest.pop(0)
    if kind in ("attr", "text") and member.type not in VALUE_TYPES:
        raise TableError(where, f"unknown value type '{member.type}'")
    while rest:
        word = rest.pop(0)
        if not rest:
            raise TableError(where, f"'{word}' needs a value")
        value = rest.pop(0)
        if word == "as" and kind not in ("reg", "after"):
            if not IDENT.match(value):
                raise TableError(where, f"bad property name '{value}'")
            member.prop = value
        elif word == "absent" and kind == "attr" and member.type != "text":
            member.absent = value
        elif word == "list" and kind == "many" and not member.text_list:
            member.list_class = value
        elif word == "ns" and kind in ("reg", "elem"):
            if not NAMESPACE_URI.match(value):
                raise TableError(where, f"bad namespace '{value}'")
            member.ns = value
        else:
            raise TableError(where, f"unexpected '{word}' on a {kind} line")
    if member.absent is not None:
        if member.type in ("Double", "Single"):
            ok = re.match(r"^-?\d+(\.\d+)?$", member.absent)
        elif member.type == "Boolean":
            ok = member.absent in ("true", "false")
        else:
            ok = re.match(r"^-?\d+$", member.absent)
        if not ok:
            raise TableError(where, f"absent value '{member.absent}' is no {member.type}")
    return member


def parse_file(model, path, imported):
    is_set_file = path.endswith(".set")
    stem = os.path.basename(path)[: -len(".tbl")] if path.endswith(".tbl") else None
    module = None
    current = None   # BindingClass or ("set", name)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        where = (path, number)
        code, indented = split_line(raw)
        if not code.strip():
            continue
        tokens = code.split()
        if indented:
            if current is None:
                raise TableError(where, "member line outside a class or set")
            member = parse_member(tokens, where)
            if isinstance(current, tuple):
                if member.kind in ("use", "reg", "after"):
                    raise TableError(where, f"{member.kind} is not allowed in a set")
                model.sets[current[1]][1].append(member)
            else:
                if current.stub or current.textlist:
                    raise TableError(where, f"{current.name} takes no members")
                current.members.append(member)
            continue
        word = tokens[0]
        if word == "set":
            if len(tokens) != 3 or not tokens[2].isdigit():
                raise TableError(where, "set needs a name and its size")
            if tokens[1] in model.sets:
                raise TableError(where, f"set {tokens[1]} declared twice")
            model.sets[tokens[1]] = (int(tokens[2]), [], where)
            current = ("set", tokens[1])
            continue
        if is_set_file:
            raise TableError(where, f"'{word}' in a set file")
        if word == "module":
            if len(tokens) != 2:
                raise TableError(where, "module needs one name")
            if module is not None:
                raise TableError(where, "one module per table")
            if tokens[1] != stem:
                raise TableError(where, f"module {tokens[1]} must live in {tokens[1]}.tbl")
            module = tokens[1]
            if module in model.modules:
                raise TableError(where, f"module {module} declared twice")
            model.modules[module] = []
            model.module_files[module] = path
            model.module_imported[module] = imported
            current = None
            continue
        if module is None:
            raise TableError(where, f"'{word}' before the module line")
        if word in ("class", "stub"):
            if len(tokens) < 4 or tokens[2] != ":":
                raise TableError(where, f"{word} needs NAME : BASE")
            flags = tokens[4:]
            if any(flag != "noiface" for flag in flags) or (word == "stub" and flags):
                raise TableError(where, f"unexpected '{' '.join(flags)}'")
            current = add_class(model, BindingClass(tokens[1], tokens[3], where, module,
                                                    stub=word == "stub", noiface=bool(flags)), imported)
        elif word == "textlist":
            if len(tokens) != 2:
                raise TableError(where, "textlist needs one name")
            cls = add_class(model, BindingClass(tokens[1], "TXMLNodeCollection", where, module), imported)
            cls.textlist = True
            current = cls
        elif word == "expect":
            parse_expect(model, tokens, where)
            current = None
        else:
            raise TableError(where, f"unknown directive '{word}'")
    if not is_set_file and module is None:
        raise TableError((path, 1), "table without a module line")


def add_class(model, cls, imported):
    if not IDENT.match(cls.name) or not cls.name.startswith("T"):
        raise TableError(cls.where, f"bad class name '{cls.name}'")
    if cls.name in model.classes or cls.name in ROOT_BASES:
        raise TableError(cls.where, f"class {cls.name} declared twice")
    cls.imported = imported
    model.classes[cls.name] = cls
    model.modules[cls.module].append(cls.name)
    return cls


# What an `expect` line can count, each measured on the class's own
# construction step or its own operations (rows of `use` sets included).
EXPECT_COUNTS = {
    "registrations": lambda cls: len(cls.own_regs),
    "collections": lambda cls: len(cls.collections),
    "getters": lambda cls: sum(op.startswith("Get_") for op in cls.ops),
    "setters": lambda cls: sum(op.startswith("Set_") for op in cls.ops),
    "operations": lambda cls: len(cls.ops),
}


def parse_expect(model, tokens, where):
    if len(tokens) < 4 or len(tokens) % 2 != 0:
        raise TableError(where, "expect needs CLASS and counts")
    counts = {}
    for key, value in zip(tokens[2::2], tokens[3::2]):
        if key not in EXPECT_COUNTS or not value.isdigit():
            raise TableError(where, f"bad expect part '{key} {value}'")
        counts[key] = int(value)
    model.expects.append((tokens[1], counts, where))


def check_expects(model):
    for cls_name, counts, where in model.expects:
        cls = require_class(model, cls_name, where)
        for key, expected in counts.items():
            actual = EXPECT_COUNTS[key](cls)
            if actual != expected:
                raise TableError(where, f"{cls_name} has {actual} {key}, expected {expected}")


# --- analysis -----------------------------------------------------------------

def derived_property(xml):
    local = xml.split(":")[-1].replace("-", "_")
    return local[:1].upper() + local[1:]


def interface_of(model, name):
    if name in ROOT_BASES:
        return "I" + name[1:]
    cls = model.classes[name]
    if cls.noiface:
        return interface_of(model, cls.base)
    return "I" + name[1:]


def root_of(model, name):
    while name not in ROOT_BASES:
        name = model.classes[name].base
    return name


def chain(model, name):
    """Classes from the root-most binding class down to name."""
    result = []
    while name not in ROOT_BASES:
        result.append(model.classes[name])
        name = model.classes[name].base
    return list(reversed(result))


def require_class(model, name, where, what="class"):
    if name not in model.classes:
        raise TableError(where, f"unknown {what} {name}")
    return model.classes[name]


def expand_uses(model, cls):
    expanded = []
    for member in cls.members:
        if member.kind != "use":
            expanded.append(member)
            continue
        if member.type not in model.sets:
            raise TableError(member.where, f"unknown set {member.type}")
        expanded.extend(model.sets[member.type][1])
    cls.members = expanded


def analyse(model):
    for name, (size, rows, where) in model.sets.items():
        if len(rows) != size:
            raise TableError(where, f"set {name} has {len(rows)} rows, not {size}")
    for cls in model.classes.values():
        expand_uses(model, cls)
    # Bases first, and no cycles.
    for cls in model.classes.values():
        seen = set()
        name = cls.name
        while name not in ROOT_BASES:
            if name in seen:
                raise TableError(cls.where, f"class {cls.name} derives from itself")
            seen.add(name)
            base = model.classes[name].base
            if base not in ROOT_BASES:
                require_class(model, base, model.classes[name].where, "base class")
            name = base
        if cls.textlist:
            continue
        if cls.base in model.classes and model.classes[cls.base].textlist:
            raise TableError(cls.where, f"{cls.name} cannot derive from the text list {cls.base}")
    # Bases first: the letter-case check reads the property names of the
    # whole chain, and a base may come from a table read later.
    by_depth = sorted(model.classes.values(), key=lambda c: len(chain(model, c.name)))
    for cls in by_depth:
        check_members(model, cls)
    for cls in model.classes.values():
        cls.ops = own_operations(cls)
    for cls in by_depth:
        build_registrations(model, cls)
    check_expects(model)


def check_members(model, cls):
    cls.collections = []
    for member in cls.members:
        if member.kind in ("elem", "many", "item", "reg", "after"):
            if member.text_list:
                target = require_class(model, member.type, member.where, "text list")
                if not target.textlist:
                    raise TableError(member.where, f"{member.type} is no text list")
            else:
                target = require_class(model, member.type, member.where)
                if target.textlist:
                    raise TableError(member.where, f"text list {member.type} cannot bind an element")
        if member.kind in ("reg", "after"):
            continue
        if member.prop is None:
            member.prop = derived_property(member.xml)
        if member.kind == "item" and root_of(model, cls.name) != "TXMLNodeCollection":
            raise TableError(member.where, f"item needs a class on TXMLNodeCollection, {cls.name} is not")
        if member.kind == "many":
            if member.text_list:
                list_class, item_iface = member.type, "IXMLNode"
            else:
                list_class = member.list_class or member.type + "List"
                item_iface = interface_of(model, member.type)
                known = model.lists.get(list_class)
                if list_class in model.classes:
                    raise TableError(member.where, f"list class {list_class} clashes with a class")
                if known and known[0] != member.type:
                    raise TableError(member.where, f"list class {list_class} already lists {known[0]}")
                if not known:
                    model.lists[list_class] = (member.type, cls.module, member.where)
            member.list_class = list_class
            cls.collections.append(("F" + member.prop, list_class, item_iface, member.xml))
    items = [m for c in chain(model, cls.name) for m in c.members if m.kind == "item"]
    if len(items) > 1:
        raise TableError(items[1].where, f"{cls.name} has more than one item member")
    if root_of(model, cls.name) == "TXMLNodeCollection" and not cls.textlist and not cls.stub and not items:
        raise TableError(cls.where, f"{cls.name} on TXMLNodeCollection needs an item member")
    # Properties must differ in more than letter case, across the whole chain.
    seen = {}
    for c in chain(model, cls.name):
        for member in c.members:
            if member.kind in ("reg", "after"):
                continue
            key = member.prop.lower()
            if key in seen and (c is cls or seen[key][1] is cls):
                other = seen[key][0]
                if other.prop == member.prop:
                    raise TableError(member.where, f"property {member.prop} of {cls.name} declared twice")
                raise TableError(member.where, f"properties {other.prop} and {member.prop} of {cls.name} "
                                               "differ only in letter case")
            seen.setdefault(key, (member, c))


def own_operations(cls):
    ops = []
    for member in cls.members:
        if member.kind in ("attr", "text", "elem", "many", "item"):
            ops.append("Get_" + member.prop)
    for member in cls.members:
        if member.kind in ("attr", "text"):
            ops.append("Set_" + member.prop)
    if any(m.kind == "item" for m in cls.members):
        ops += ["Add", "Insert"]
    return ops


def build_registrations(model, cls):
    explicit = [m for m in cls.members if m.kind == "reg"]
    element_members = [m for m in cls.members if m.kind in ("elem", "many", "item") and not m.text_list]
    if explicit:
        tags = {m.xml for m in explicit}
        for member in element_members:
            if member.xml not in tags:
                raise TableError(member.where, f"element member {member.xml} is left out of the reg order "
                                               f"of {cls.name}")
        own = [(m.xml, m.type, m.ns) for m in explicit]
    else:
        own = [(m.xml, m.type, m.ns) for m in element_members]
    after = [(m.xml, m.type, m.ns) for m in cls.members if m.kind == "after"]
    cls.own_regs = own + after

    # Registrations are keyed by tag and namespace, as the layer keys them.
    def put(table, entry):
        for i, (t, _, ns) in enumerate(table):
            if (t, ns) == (entry[0], entry[2]):
                table[i] = entry
                return
        table.append(entry)

    # The construction step: own registrations, the inherited step, then
    # registrations made after it.
    table = []
    for entry in own:
        put(table, entry)
    if cls.base not in ROOT_BASES:
        for entry in model.classes[cls.base].table:
            put(table, entry)
    for entry in after:
        put(table, entry)
    cls.table = table


# --- emission -------------------------------------------------------------------

def ident(text):
    return re.sub(r"[^A-Za-z0-9_]", "_", text)


def guid(interface):
    return "{" + str(uuid.uuid3(uuid.NAMESPACE_URL, "karvona-binding:" + interface)).upper() + "}"


def cstr(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Emitter:
    def __init__(self, model, prefix, import_prefix):
        self.model = model
        self.prefix = prefix
        self.import_prefix = import_prefix

    def header_path(self, module):
        base = self.import_prefix if self.model.module_imported[module] else self.prefix
        return f"{base}/{module}.h" if base else f"{module}.h"

    def module_of(self, name):
        if name in self.model.classes:
            return self.model.classes[name].module
        return self.list_module(name)

    def list_module(self, list_class):
        # A list lives beside its item class, unless the item comes from an
        # imported build that never needed the list: then its first user has it.
        item, first_module, _ = self.model.lists[list_class]
        item_cls = self.model.classes[item]
        if item_cls.imported and not self.model.module_imported[first_module]:
            return first_module
        return item_cls.module

    def module_lists(self, module):
        return [name for name in self.model.lists if self.list_module(name) == module]

    def referenced(self, module):
        """Classes and lists that the module's declarations and bodies use."""
        names = set()
        for name in self.model.modules[module]:
            cls = self.model.classes[name]
            names.add(name)
            if cls.base not in ROOT_BASES:
                names.add(cls.base)
            for member in cls.members:
                if member.kind in ("elem", "item", "reg", "after"):
                    names.add(member.type)
                elif member.kind == "many":
                    names.add(member.list_class)
                    if not member.text_list:
                        names.add(member.type)
            for _, target, _ in cls.table:
                names.add(target)
        for list_class in self.module_lists(module):
            names.add(list_class)
            names.add(self.model.lists[list_class][0])
        return names

    def interface_name(self, name):
        if name in self.model.lists or (name in self.model.classes and self.model.classes[name].textlist):
            return "I" + name[1:]
        return interface_of(self.model, name)

    def has_own_interface(self, name):
        return name in self.model.lists or not self.model.classes[name].noiface

    def forward(self, names):
        out = []
        for name in sorted(names):
            out.append(f"class {name};")
            if self.has_own_interface(name):
                out.append(f"using {self.interface_name(name)} = {name};")
        return out

    # Declarations ---------------------------------------------------------------

    def declare_class(self, cls):
        model = self.model
        base = cls.base
        out = [f"class {cls.name} : public {base}", "{", "public:", "  static const TXMLNodeClass ClassInfo;"]
        if cls.textlist:
            out += ["  using TXMLNodeCollection::TXMLNodeCollection;",
                    "  std::shared_ptr<IXMLNode> Add(const std::string& Value);",
                    "  std::shared_ptr<IXMLNode> Insert(int32_t Index, const std::string& Value);",
                    "  std::string Get_Item(int32_t Index);", "};"]
            return out
        out.append(f"  explicit {cls.name}(const TXMLNodeInit& init);")
        for member in cls.members:
            if member.kind in ("attr", "text"):
                out.append(f"  {VALUE_TYPES[member.type][0]} Get_{member.prop}();")
            elif member.kind == "elem":
                out.append(f"  std::shared_ptr<{interface_of(model, member.type)}> Get_{member.prop}();")
            elif member.kind == "many":
                out.append(f"  std::shared_ptr<{self.interface_name(member.list_class)}> Get_{member.prop}();")
            elif member.kind == "item":
                out.append(f"  std::shared_ptr<{interface_of(model, member.type)}> Get_{member.prop}(int32_t Index);")
        for member in cls.members:
            if member.kind in ("attr", "text"):
                out.append(f"  void Set_{member.prop}({VALUE_TYPES[member.type][1]} Value);")
        item = next((m for m in cls.members if m.kind == "item"), None)
        if item:
            iface = interface_of(model, item.type)
            out += [f"  std::shared_ptr<{iface}> Add();", f"  std::shared_ptr<{iface}> Insert(int32_t Index);"]
        out.append("};")
        return out

    def declare_list(self, list_class):
        iface = interface_of(self.model, self.model.lists[list_class][0])
        return [f"class {list_class} : public TXMLNodeCollection", "{", "public:",
                "  using TXMLNodeCollection::TXMLNodeCollection;",
                f"  std::shared_ptr<{iface}> Add();",
                f"  std::shared_ptr<{iface}> Insert(int32_t Index);",
                f"  std::shared_ptr<{iface}> Get_Item(int32_t Index);", "};"]

    # Definitions ----------------------------------------------------------------

    def define_class(self, cls):
        model = self.model
        name = cls.name
        out = []
        regs = f"k{name}Registrations"
        if cls.table:
            out.append(f"const TXMLRegistration {regs}[] = {{")
            for tag, target, ns in cls.table:
                ns_part = f", {cstr(ns)}" if ns else ""
                out.append(f"  {{{cstr(tag)}, &{target}::ClassInfo{ns_part}}},")
            out.append("};")
            # Sorted by tag bytes, table order kept for equal tags (a stable sort).
            order = sorted(range(len(cls.table)), key=lambda i: cls.table[i][0].encode())
            out.append(f"const uint16_t {regs}ByTag[] = {{{', '.join(map(str, order))}}};")
            table, count, bytag = regs, len(cls.table), f"{regs}ByTag"
        else:
            table, count, bytag = "nullptr", 0, "nullptr"
        out.append(f"}} // namespace\n")
        out.append(f"constinit const TXMLNodeClass {name}::ClassInfo{{{cstr(name)}, {table}, {count}, "
                   f"&XMLCreateNode<{name}>, {bytag}}};")
        out.append("")
        if cls.textlist:
            out += [f"std::shared_ptr<IXMLNode> {name}::Add(const std::string& Value)", "{",
                    "  TXMLNode* item = AddItem(-1);", "  item->SetNodeValue(Value);",
                    "  return Handle(item);", "}", "",
                    f"std::shared_ptr<IXMLNode> {name}::Insert(int32_t Index, const std::string& Value)", "{",
                    "  TXMLNode* item = AddItem(Index);", "  item->SetNodeValue(Value);",
                    "  return Handle(item);", "}", "",
                    f"std::string {name}::Get_Item(int32_t Index) {{ return XMLToText(List(Index)->NodeValue()); }}",
                    ""]
            return out
        item = next((m for m in cls.members if m.kind == "item"), None)
        out.append(f"{name}::{name}(const TXMLNodeInit& init) : {cls.base}(init)")
        out.append("{")
        if item:
            out.append(f"  SetItemTag({cstr(item.xml)}, XMLNodeIs<{interface_of(model, item.type)}>);")
        out.append("}")
        out.append("")
        for member in cls.members:
            out += self.define_member(cls, member)
        if item:
            iface = interface_of(model, item.type)
            out += [f"std::shared_ptr<{iface}> {name}::Add() {{ return Cast<{iface}>(AddItem(-1)); }}", "",
                    f"std::shared_ptr<{iface}> {name}::Insert(int32_t Index) {{ return Cast<{iface}>(AddItem(Index)); }}",
                    ""]
        return out

    def define_member(self, cls, m):
        name = cls.name
        q = cstr(m.xml)
        if m.kind in ("attr", "text"):
            ctype, ptype, reader, writer = VALUE_TYPES[m.type]
            if m.kind == "attr":
                if reader is None:
                    get = f"return AttributeText({q});"
                    put = f"SetAttribute({q}, Value);"
                else:
                    get = f"return {reader}(AttributeValue({q}));"
                    if m.absent is not None:
                        get = f"if (!HasAttribute({q}))\n    return {m.absent};\n  " + get
                    put = f"SetAttribute({q}, {writer}(Value));"
            else:
                get = f"return ChildNode({q})->Text();" if reader is None else \
                    f"return {reader}(ChildNode({q})->NodeValue());"
                put = f"ChildNode({q})->SetNodeValue(Value);" if reader is None else \
                    f"ChildNode({q})->SetNodeValue({writer}(Value));"
            return [f"{ctype} {name}::Get_{m.prop}()", "{", f"  {get}", "}", "",
                    f"void {name}::Set_{m.prop}({ptype} Value)", "{", f"  {put}", "}", ""]
        if m.kind == "elem":
            iface = interface_of(self.model, m.type)
            lookup = f"ChildNode({q}, {cstr(m.ns)})" if m.ns else f"ChildNode({q})"
            return [f"std::shared_ptr<{iface}> {name}::Get_{m.prop}() {{ return Cast<{iface}>({lookup}); }}", ""]
        if m.kind == "many":
            # Made on first use and kept by the node, not in a field: a walk
            # wraps every element, and most never have their lists asked for.
            iface = self.interface_name(m.list_class)
            test = "nullptr" if m.text_list else f"XMLNodeIs<{interface_of(self.model, m.type)}>"
            return [f"std::shared_ptr<{iface}> {name}::Get_{m.prop}()", "{",
                    "  // Its address tells this list apart from the node's others.",
                    "  static constinit char key = 0;",
                    f"  return Handle<{iface}>(RepeatedChildren<{m.list_class}>(&key, {test}, {cstr(m.xml)}));",
                    "}", ""]
        if m.kind == "item":
            iface = interface_of(self.model, m.type)
            return [f"std::shared_ptr<{iface}> {name}::Get_{m.prop}(int32_t Index)", "{",
                    f"  return Cast<{iface}>(List(Index));", "}", ""]
        return []

    def define_list(self, list_class):
        iface = interface_of(self.model, self.model.lists[list_class][0])
        return [f"std::shared_ptr<{iface}> {list_class}::Add() {{ return Cast<{iface}>(AddItem(-1)); }}", "",
                f"std::shared_ptr<{iface}> {list_class}::Insert(int32_t Index)", "{",
                f"  return Cast<{iface}>(AddItem(Index));", "}", "",
                f"std::shared_ptr<{iface}> {list_class}::Get_Item(int32_t Index)", "{",
                f"  return Cast<{iface}>(List(Index));", "}", ""]

    # Metadata -------------------------------------------------------------------

    @staticmethod
    def value_thunks(class_name, m):
        """Read and write a value property through its own getter and setter,
        with the value as the text its type writes: checks can then walk any
        class's values by table."""
        if m.kind not in ("attr", "text"):
            return "nullptr", "nullptr"
        _, _, reader, writer = VALUE_TYPES[m.type]
        self_ = f"static_cast<{class_name}&>(Node)"
        if reader is None:
            read = f"[](TXMLNode& Node) -> std::string {{ return {self_}.Get_{m.prop}(); }}"
            write = f"[](TXMLNode& Node, const std::string& Text) {{ {self_}.Set_{m.prop}(Text); }}"
        else:
            read = f"[](TXMLNode& Node) -> std::string {{ return {writer}({self_}.Get_{m.prop}()); }}"
            write = (f"[](TXMLNode& Node, const std::string& Text) "
                     f"{{ {self_}.Set_{m.prop}({reader}(TXMLNodeValue(Text))); }}")
        return read, write

    def metadata(self, module):
        model = self.model
        out = ["namespace", "{", ""]
        entries = []
        for name in model.modules[module] + self.module_lists(module):
            key = ident(name)
            cls = model.classes.get(name)
            if cls is None:
                item = model.lists[name][0]
                ops, props, regs, colls = ["Add", "Insert", "Get_Item"], [], [], []
                shape, base, own_regs = "List", "TXMLNodeCollection", 0
                item_tag, item_iface, runtime, stub = "", interface_of(model, item), "nullptr", False
                iface = "I" + name[1:]
            elif cls.textlist:
                ops, props, regs, colls = ["Add", "Insert", "Get_Item"], [], [], []
                shape, base, own_regs = "TextList", "TXMLNodeCollection", 0
                item_tag, item_iface, runtime, stub = "", "IXMLNode", "nullptr", False
                iface = "I" + name[1:]
            else:
                ops = cls.ops
                props = [m for m in cls.members if m.kind in ("attr", "text", "elem", "many", "item")]
                regs, colls, own_regs = cls.table, cls.collections, len(cls.own_regs)
                shape = "Collection" if root_of(model, name) == "TXMLNodeCollection" else "Element"
                base, stub = cls.base, cls.stub
                item = next((m for c in chain(model, name) for m in c.members if m.kind == "item"), None)
                item_tag = item.xml if item else ""
                item_iface = interface_of(model, item.type) if item else ""
                runtime = f"&{name}::ClassInfo"
                iface = "" if cls.noiface else "I" + name[1:]
            spans = []
            if ops:
                out.append(f"const char* const kOps_{key}[] = {{{', '.join(cstr(o) for o in ops)}}};")
                spans.append(f"kOps_{key}")
            else:
                spans.append("{}")
            if regs:
                out.append(f"const TXMLRegistrationInfo kRegs_{key}[] = {{")
                out += [f"  {{{cstr(t)}, {cstr(c)}, &{c}::ClassInfo{', ' + cstr(ns) if ns else ''}}},"
                        for t, c, ns in regs]
                out.append("};")
                spans.append(f"kRegs_{key}")
            else:
                spans.append("{}")
            if colls:
                out.append(f"const TXMLCollectionInfo kColls_{key}[] = {{")
                out += [f"  {{{cstr(f)}, {cstr(l)}, {cstr(i)}, {cstr(t)}}}," for f, l, i, t in colls]
                out.append("};")
                spans.append(f"kColls_{key}")
            else:
                spans.append("{}")
            if props:
                out.append(f"const TXMLPropertyInfo kProps_{key}[] = {{")
                for m in props:
                    kind = "textlist" if m.kind == "many" and m.text_list else m.kind
                    type_ = m.list_class if m.kind == "many" else m.type
                    absent = cstr(m.absent) if m.absent is not None else "nullptr"
                    setter = "true" if m.kind in ("attr", "text") else "false"
                    read, write = self.value_thunks(name, m)
                    out.append(f"  {{{cstr(m.prop)}, TXMLMemberKind::{KIND_NAMES[kind]}, {cstr(m.xml)}, "
                               f"{cstr(type_)}, {setter}, {absent}, {read}, {write}}},")
                out.append("};")
                spans.append(f"kProps_{key}")
            else:
                spans.append("{}")
            entries.append(
                f"  {{{cstr(name)}, {cstr(base)}, {cstr(module)}, {cstr(iface)}, "
                f"{cstr(guid(iface)) if iface else cstr('')}, TXMLClassShape::{shape}, {str(stub).lower()}, "
                f"{cstr(item_tag)}, {cstr(item_iface)}, {spans[0]}, {spans[1]}, {own_regs}, {spans[2]}, "
                f"{spans[3]}, {runtime}}},")
        out += ["", "} // namespace", ""]
        var = ident(module)
        out.append(f"extern const TXMLBindingClassInfo {var}_Classes[] = {{")
        out += entries
        out.append("};")
        out.append(f"extern const size_t {var}_ClassCount = {len(entries)};")
        return out

    # Files ----------------------------------------------------------------------

    def module_files(self, module, sources):
        model = self.model
        own = [model.classes[n] for n in model.modules[module]]
        lists = self.module_lists(module)
        refs = self.referenced(module)
        banner = f"// Generated by tools/bindgen from {sources}; do not edit."
        includes = {self.header_path(model.classes[c.base].module) for c in own
                    if c.base not in ROOT_BASES and model.classes[c.base].module != module}
        h = [banner, "#pragma once", "", '#include "platform/xml/XMLNode.h"']
        h += [f'#include "{inc}"' for inc in sorted(includes)]
        h += ["", "#include <cstdint>", "#include <memory>", "#include <string>", ""]
        h += self.forward(refs - {"TXMLNode", "TXMLNodeCollection"})
        h.append("")
        # Bases before the classes that derive from them, within the module.
        ordered = []
        for cls in own:
            for c in chain(model, cls.name):
                if c.module == module and c not in ordered:
                    ordered.append(c)
        for cls in ordered:
            h += self.declare_class(cls) + [""]
        for list_class in lists:
            h += self.declare_list(list_class) + [""]

        needed = {self.header_path(self.module_of(n)) for n in refs if self.module_of(n) != module}
        c = [banner, "", f'#include "{self.header_path(module)}"', ""]
        c += [f'#include "{inc}"' for inc in sorted(needed)]
        c += ['#include "platform/xml/XMLBindingInfo.h"', "", "namespace", "{", ""]
        for cls in ordered:
            body = self.define_class(cls)
            c += body
            c += ["namespace", "{", ""]
        c += ["} // namespace", ""]
        for list_class in lists:
            c += self.define_list(list_class)
        c += self.metadata(module)
        return "\n".join(h).rstrip() + "\n", "\n".join(c).rstrip() + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return False
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)
    return True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tables", nargs="+", help="tables (.tbl) and row sets (.set) to emit")
    parser.add_argument("--out", required=True, help="output folder")
    parser.add_argument("--prefix", default="", help="include path of the output folder")
    parser.add_argument("--import", dest="imports", nargs="*", default=[],
                        help="tables whose classes are known but emitted elsewhere")
    parser.add_argument("--import-prefix", default="", help="include path of the imported modules")
    parser.add_argument("--interfaces", help="file name of the header declaring every interface")
    parser.add_argument("--index", help="STEM:FUNCTION of the file listing every module's metadata")
    parser.add_argument("--dict", help="fuzzing dictionary of every tag and attribute name")
    parser.add_argument("--unit-size", type=int, default=0,
                        help="compile the modules in units of this many (BindingUnitN.cpp), in table order")
    args = parser.parse_args(argv)

    model = Model()
    try:
        # Imports first: the lists their tables use are found first too.
        for path in args.imports:
            parse_file(model, path, True)
        for path in args.tables:
            parse_file(model, path, False)
        analyse(model)
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    except OSError as error:
        print(f"bindgen: {error}", file=sys.stderr)
        return 1

    emitter = Emitter(model, args.prefix, args.import_prefix)
    emitted = [m for m, path in model.module_files.items() if path in args.tables]
    for module in emitted:
        header, source = emitter.module_files(module, os.path.basename(model.module_files[module]))
        write_if_changed(os.path.join(args.out, module + ".h"), header)
        write_if_changed(os.path.join(args.out, module + ".cpp"), source)

    if args.unit_size > 0:
        # Each module's fixed cost (the standard and layer headers) is paid
        # once per unit instead of once per module. Units follow the table
        # order given, which the build knows too.
        include_base = args.prefix + "/" if args.prefix else ""
        for first in range(0, len(emitted), args.unit_size):
            chunk = emitted[first:first + args.unit_size]
            lines = ["// Generated by tools/bindgen; do not edit.",
                     "// One translation unit for several binding modules.", ""]
            lines += [f'#include "{include_base}{module}.cpp"' for module in chunk]
            unit = f"BindingUnit{first // args.unit_size + 1}.cpp"
            write_if_changed(os.path.join(args.out, unit), "\n".join(lines) + "\n")

    if args.interfaces:
        names = set()
        for module in emitted:
            names.update(model.modules[module])
            names.update(emitter.module_lists(module))
        lines = ["// Generated by tools/bindgen; do not edit.",
                 "// Every binding interface: each is an alias of its class.", "#pragma once", "",
                 '#include "platform/xml/XMLNode.h"', ""]
        lines += emitter.forward(names)
        write_if_changed(os.path.join(args.out, args.interfaces), "\n".join(lines) + "\n")

    if args.index:
        stem, function = args.index.split(":")
        h = ["// Generated by tools/bindgen; do not edit.", "#pragma once", "",
             '#include "platform/xml/XMLBindingInfo.h"', "", "#include <vector>", "",
             "// Metadata of every generated binding class, module by module.",
             f"const std::vector<const TXMLBindingClassInfo*>& {function}();"]
        c = ["// Generated by tools/bindgen; do not edit.", "",
             f'#include "{args.prefix + "/" if args.prefix else ""}{stem}.h"', ""]
        for module in sorted(emitted):
            c.append(f"extern const TXMLBindingClassInfo {ident(module)}_Classes[];")
            c.append(f"extern const size_t {ident(module)}_ClassCount;")
        c += ["", f"const std::vector<const TXMLBindingClassInfo*>& {function}()", "{",
              "  static const std::vector<const TXMLBindingClassInfo*> classes = [] {",
              "    std::vector<const TXMLBindingClassInfo*> all;"]
        for module in sorted(emitted):
            c.append(f"    for (size_t i = 0; i < {ident(module)}_ClassCount; ++i)")
            c.append(f"      all.push_back(&{ident(module)}_Classes[i]);")
        c += ["    return all;", "  }();", "  return classes;", "}"]
        write_if_changed(os.path.join(args.out, stem + ".h"), "\n".join(h) + "\n")
        write_if_changed(os.path.join(args.out, stem + ".cpp"), "\n".join(c) + "\n")

    if args.dict:
        names = set()
        for module in emitted:
            for name in model.modules[module]:
                for m in model.classes[name].members:
                    if m.xml:
                        names.add(m.xml)
        text = "# Tags and attribute names of the generated bindings.\n"
        text += "".join(f'"{n}"\n' for n in sorted(names))
        write_if_changed(args.dict, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
