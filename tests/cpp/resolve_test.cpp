/*
 * Tests the relation resolver. Small helpers build Class records with declared relations and with
 * members that carry type_refs, then put them into a CodeGraph. Each test compares the output of
 * resolve_all_relations, resolve_relations, resolve_member_relations or resolve_indexed against
 * the expected edges. Most comparisons go through show, so a failure prints readable edge lines.
 * The cases pin down several rules: how a bare name is looked up (own module first, then a name
 * held once elsewhere, else External), how declared edges hide member edges, that an association
 * beats a dependency, the order of edges, how module boxes are treated, and how type text is split
 * into identifiers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "resolve/resolve.h"

using namespace kestro;

namespace {

// A class "module.name" (or the given qualified name) with no members.
Class cls(std::string module, std::string name, std::string qualified = "") {
    Class c;
    // Module and name are read here before the two lines below move them out, so this order
    // matters. cls("shop.models", "Order") gives "shop.models.Order"; a non-empty qualified
    // argument, as module boxes pass, is kept as it is.
    c.qualified = qualified.empty() ? module + "." + name : std::move(qualified);
    c.name = std::move(name);
    c.module = std::move(module);
    return c;
}

void declare(Class& c, std::string to, RelationKind kind = RelationKind::Inherits) {
    // The relation's source is copied from c.qualified at this moment, so a class must already
    // carry its final qualified name when declare is called.
    c.relations.push_back({c.qualified, std::move(to), kind});
}

void field(Class& c, std::string name, std::vector<std::string> refs) {
    // A plain field; the expectations below turn its type refs into Association edges.
    c.members.push_back(Member{.name = std::move(name), .type_refs = std::move(refs)});
}

void method(Class& c, std::string name, std::vector<std::string> refs) {
    // Like field but flagged as a method; the expectations turn its refs into Dependency edges,
    // which lose to an Association on the same pair.
    c.members.push_back(Member{.name = std::move(name), .type_refs = std::move(refs), .is_method = true});
}

ResolvedRelation to_class(std::string from, std::string to, RelationKind kind) {
    // Expected edge to a resolved class, named by its qualified name.
    return {std::move(from), {RelationTarget::Kind::Class, std::move(to)}, kind};
}

ResolvedRelation to_external(std::string from, std::string to, RelationKind kind) {
    // Expected edge that stayed unresolved; the target keeps the text as it was declared, e.g.
    // "Auditable".
    return {std::move(from), {RelationTarget::Kind::External, std::move(to)}, kind};
}

std::string show(const ResolvedRelation& r) {
    // Prints "from -> to (kind)", or "-ext->" for an External target, so a failed comparison lists
    // both sides line by line and a Class/External mix-up is visible.
    return r.from + (r.to.is_external() ? " -ext-> " : " -> ") + r.to.name + " (" +
           std::string(relation_kind_text(r.kind)) + ")";
}

std::vector<std::string> show(const std::vector<ResolvedRelation>& rs) {
    std::vector<std::string> out;
    // Order is kept, so comparing the printed vectors also checks the order of edges.
    for (const ResolvedRelation& r : rs) out.push_back(show(r));
    return out;
}

constexpr auto Inh = RelationKind::Inherits;
constexpr auto Impl = RelationKind::Implements;
constexpr auto Assoc = RelationKind::Association;
constexpr auto Dep = RelationKind::Dependency;

}  // namespace

TEST(Resolve, SevenClassExample) {
    // Report lives in app.main, which holds no Item, while shop.models and shop.util both do; its
    // declared Item is therefore ambiguous and stays External, and its field gives no edge at all.
    Class report = cls("app.main", "Report");
    declare(report, "Item");
    field(report, "item", {"Item"});
    Class order = cls("shop.models", "Order");
    // Base resolves in Order's own module; no class is named Auditable, so that edge stays
    // External.
    declare(order, "Base");
    declare(order, "Auditable");
    // Of the refs, list~Item~ and Optional~Base~ give Associations to shop.models.Item and
    // shop.models.Base. Money, held only in lib.money, gives a Dependency. None matches no class,
    // and copy's Order names the class itself, which yields nothing.
    field(order, "items", {"list~Item~"});
    field(order, "parent", {"Optional~Base~"});
    method(order, "total", {"Money", "Money"});
    method(order, "add", {"Item", "None"});
    method(order, "copy", {"Order"});
    Class cart = cls("shop.util", "Cart");
    // Cart's Item resolves within its own module shop.util, not to shop.models.Item.
    field(cart, "item", {"Item"});
    CodeGraph g;
    g.classes = {report,
                 cls("lib.money", "Money"),
                 cls("shop.models", "Base"),
                 cls("shop.models", "Item"),
                 order,
                 cart,
                 cls("shop.util", "Item")};

    // Declared edges come first in graph order, then member edges sorted by source and target. The
    // Order -> Base Association is absent because the declared Inherits edge covers the same pair.
    const std::vector<ResolvedRelation> expected = {
        to_external("app.main.Report", "Item", Inh),
        to_class("shop.models.Order", "shop.models.Base", Inh),
        to_external("shop.models.Order", "Auditable", Inh),
        to_class("shop.models.Order", "lib.money.Money", Dep),
        to_class("shop.models.Order", "shop.models.Item", Assoc),
        to_class("shop.util.Cart", "shop.util.Item", Assoc),
    };
    EXPECT_EQ(show(resolve::resolve_all_relations(g)), show(expected));
    EXPECT_EQ(resolve::resolve_all_relations(g), expected);
    // resolve_relations gives the declared edges only, which here are the first three entries of
    // expected.
    EXPECT_EQ(resolve::resolve_relations(g),
              (std::vector<ResolvedRelation>(expected.begin(), expected.begin() + 3)));
    // The member pass alone still holds the Order -> Base edge that the
    // declared inherits edge hides.
    EXPECT_EQ(show(resolve::resolve_member_relations(g)),
              show(std::vector<ResolvedRelation>{
                  to_class("shop.models.Order", "lib.money.Money", Dep),
                  to_class("shop.models.Order", "shop.models.Base", Assoc),
                  to_class("shop.models.Order", "shop.models.Item", Assoc),
                  to_class("shop.util.Cart", "shop.util.Item", Assoc),
              }));
}

TEST(Resolve, TypeIdentifiers) {
    struct Case {
        const char* text;
        std::vector<std::string_view> ids;
    };
    // The cases pin these rules: identifiers are runs of letters, digits and underscores, split at
    // anything else. A run is kept only when it begins with a letter, so "_Hidden", "2D" and "²x"
    // give nothing, and "_c" in "a_b~_c~d" is a dropped run of its own. Duplicates are kept in
    // order, and multi-byte UTF-8 letters and numerics count like ASCII ones.
    const Case cases[] = {
        {"list~Item~", {"list", "Item"}},
        {"dict~str, Item~", {"dict", "str", "Item"}},
        {"models.Base | None", {"models", "Base", "None"}},
        {"_Hidden", {}},
        {"Item2", {"Item2"}},
        {"2D", {}},
        {"Größe", {"Größe"}},
        {"", {}},
        {"Item, Item", {"Item", "Item"}},
        {"a_b~_c~d", {"a_b", "d"}},
        {"Map~K,V~[]", {"Map", "K", "V"}},
        {"(x: number) => Foo", {"x", "number", "Foo"}},
        {"Цена·Товар", {"Цена", "Товар"}},    // U+00B7 is no letter
        {"x²y", {"x²y"}},                      // superscript two is numeric
        {"²x", {}},                            // but no letter
        {"日本語 表", {"日本語", "表"}},
        {"Ⅻ", {"Ⅻ"}},                          // letter number: alphabetic
        {"a\u00A0b", {"a", "b"}},
        {"𝔘nit", {"𝔘nit"}},                    // four-byte letter
        {"…", {}},
    };
    // Streaming c.text names the failing input in the message.
    for (const Case& c : cases) EXPECT_EQ(resolve::type_identifiers(c.text), c.ids) << c.text;
}

// Each case: a graph and the edges resolve_all_relations gives for it.
TEST(Resolve, EdgeCases) {
    struct Case {
        const char* what;
        std::vector<Class> classes;
        std::vector<ResolvedRelation> edges;
    };
    std::vector<Case> cases;

    cases.push_back({"empty graph", {}, {}});
    {
        Class a = cls("m", "A");
        field(a, "x", {});
        // Neither a member without type refs nor a class without relations produces an edge.
        cases.push_back({"no relations, no type refs", {a, cls("m", "B")}, {}});
    }
    {
        Class a = cls("m", "A");
        declare(a, "A");
        // A declared base that names its own class does not resolve to it. The lookup skips the
        // asker, finds no other A, and the edge stays External with the text "A".
        cases.push_back({"a class naming itself as base", {a}, {to_external("m.A", "A", Inh)}});
    }
    {
        Class a = cls("m", "A");
        declare(a, "B", Inh);
        declare(a, "B", Impl);
        // Two kinds aimed at one target make two edges. Declared edges are not merged by pair, and
        // the next case shows they are not merged even when they are equal.
        cases.push_back({"two declared relations to one name",
                         {a, cls("m", "B")},
                         {to_class("m.A", "m.B", Inh), to_class("m.A", "m.B", Impl)}});
    }
    {
        Class a = cls("m", "A");
        declare(a, "B");
        declare(a, "B");
        cases.push_back({"equal declared relations are not merged",
                         {a, cls("m", "B")},
                         {to_class("m.A", "m.B", Inh), to_class("m.A", "m.B", Inh)}});
    }
    {
        Class a = cls("m", "A");
        // Member edges are one per (source, target): Item appears twice in the type but gives a
        // single Association.
        field(a, "d", {"dict~Item, Item~"});
        cases.push_back({"one field naming a class twice",
                         {a, cls("m", "Item")},
                         {to_class("m.A", "m.Item", Assoc)}});
    }
    // Both member orders are run, so the Association beating the method's Dependency cannot depend
    // on which member comes first.
    for (bool method_first : {true, false}) {
        Class a = cls("m", "A");
        if (method_first) method(a, "get", {"Item"});
        field(a, "item", {"Item"});
        if (!method_first) method(a, "get", {"Item"});
        cases.push_back({method_first ? "association beats an earlier dependency"
                                      : "association beats a later dependency",
                         {a, cls("m", "Item")},
                         {to_class("m.A", "m.Item", Assoc)}});
    }
    {
        Class a = cls("m", "A");
        method(a, "get", {"Item"});
        method(a, "put", {"Item"});
        cases.push_back({"methods only give a dependency",
                         {a, cls("m", "Item")},
                         {to_class("m.A", "m.Item", Dep)}});
    }
    {
        Class a = cls("m", "A");
        // A member naming its own class gives no edge at all, unlike a declared self-reference,
        // which stays as an External edge.
        field(a, "me", {"A"});
        cases.push_back({"a member naming its own class", {a}, {}});
    }
    {
        // A module box "pkg.m" named m beside a class m.m... here: module
        // "pkg.m" holds the box m and a class named m.
        Class box = cls("pkg.m", "m", "pkg.m");
        // The box is qualified "pkg.m" with name m, and inner is "pkg.m.m". Inner's ref m skips
        // inner itself, since it has the asker's qualified name, and lands on the box.
        box.annotation = "module";
        Class inner = cls("pkg.m", "m");
        field(inner, "owner", {"m"});
        cases.push_back({"own class named, another of that name in the module",
                         {box, inner},
                         {to_class("pkg.m.m", "pkg.m", Assoc)}});
    }
    {
        Class a = cls("m", "A");
        // money.Money is the only Money, so it is found from module m for both declared and member
        // refs. A's member edge is hidden by its Inherits edge to the same target.
        declare(a, "Money");
        field(a, "price", {"Money"});
        Class b = cls("m", "B");
        field(b, "price", {"Money"});
        cases.push_back({"a name held once in another module",
                         {a, b, cls("money", "Money")},
                         {to_class("m.A", "money.Money", Inh), to_class("m.B", "money.Money", Assoc)}});
    }
    {
        Class a = cls("m", "A");
        // Item is held in both x and y, so the declared edge stays External. The field yields no
        // edge, because unresolved member refs produce none.
        declare(a, "Item");
        field(a, "item", {"Item"});
        cases.push_back({"a name held twice in other modules",
                         {a, cls("x", "Item"), cls("y", "Item")},
                         {to_external("m.A", "Item", Inh)}});
    }
    {
        Class a = cls("m", "A");
        // With an Item in m as well, the own module's class is taken and the two other modules
        // never make the name ambiguous.
        field(a, "item", {"Item"});
        cases.push_back({"own module wins over other modules",
                         {a, cls("m", "Item"), cls("x", "Item"), cls("y", "Item")},
                         {to_class("m.A", "m.Item", Assoc)}});
    }
    {
        Class a = cls("m", "A");
        declare(a, "Base");
        field(a, "base", {"Base"});
        cases.push_back({"a declared edge hides the member edge of its pair",
                         {a, cls("m", "Base")},
                         {to_class("m.A", "m.Base", Inh)}});
    }
    {
        Class a = cls("m", "A");
        // The External edge to Missing covers no class pair, so the member edge to m.B is kept
        // beside it.
        declare(a, "Missing");
        field(a, "b", {"B"});
        cases.push_back({"an External declared edge hides nothing",
                         {a, cls("m", "B")},
                         {to_external("m.A", "Missing", Inh), to_class("m.A", "m.B", Assoc)}});
    }
    {
        Class a = cls("m", "A");
        // Hiding works only on the ordered pair: B's field pointing back to A keeps its
        // Association.
        declare(a, "B");
        Class b = cls("m", "B");
        field(b, "a", {"A"});
        cases.push_back({"the opposite direction stays",
                         {a, b},
                         {to_class("m.A", "m.B", Inh), to_class("m.B", "m.A", Assoc)}});
    }
    {
        Class a = cls("m", "A");
        field(a, "z", {"Z"});
        field(a, "b", {"B"});
        Class ab = cls("m", "AB");
        field(ab, "b", {"B"});
        Class b = cls("m", "B");
        // The expected list puts the declared B -> A first, then member edges by source and then
        // target text. m.A's two edges therefore come before m.AB's ("m.A" < "m.AB"), even though
        // ab comes first in the graph.
        declare(b, "A");
        // Not in graph order: member edges still come out by (source, target).
        cases.push_back({"member edges in key order, after declared edges",
                         {ab, a, cls("m", "Z"), b},
                         {to_class("m.B", "m.A", Inh), to_class("m.A", "m.B", Assoc),
                          to_class("m.A", "m.Z", Assoc), to_class("m.AB", "m.B", Assoc)}});
    }
    {
        Class box = cls("pkg.util", "util", "pkg.util");
        box.annotation = "module";
        method(box, "helper", {"Item"});
        Class a = cls("pkg.app", "A");
        // A module box is reached by its name util. Its own method's ref resolves in its module
        // pkg.util, giving a Dependency whose source is "pkg.util".
        declare(a, "util");
        cases.push_back({"module boxes are classes like any other",
                         {a, cls("pkg.util", "Item"), box},
                         {to_class("pkg.app.A", "pkg.util", Inh),
                          to_class("pkg.util", "pkg.util.Item", Dep)}});
    }
    {
        Class outer = cls("m", "Outer.Inner");
        Class a = cls("m", "A");
        // The class name itself contains a dot. The declared text "Outer.Inner" matches it
        // exactly, while the field with the same text yields no edge in the expectations.
        declare(a, "Outer.Inner");
        field(a, "inner", {"Outer.Inner"});
        cases.push_back({"a scoped name is reached only by its exact text",
                         {a, outer},
                         {to_class("m.A", "m.Outer.Inner", Inh)}});
    }
    {
        // Two classes that share a qualified name with the asking class are
        // both skipped in its module; the third is taken.
        Class a = cls("m", "X", "m.X");
        // The asker is m.X. A second class also qualified m.X is skipped like the asker, and the
        // class named X with qualified name m.X2 is the one found.
        field(a, "x", {"X"});
        cases.push_back({"skips every class with the asker's qualified name",
                         {a, cls("m", "X", "m.X"), cls("m", "X", "m.X2")},
                         {to_class("m.X", "m.X2", Assoc)}});
    }

    for (const Case& c : cases) {
        CodeGraph g;
        // These graphs are not normalized, so each case sees its classes exactly as listed.
        g.classes = c.classes;
        EXPECT_EQ(show(resolve::resolve_all_relations(g)), show(c.edges)) << c.what;
    }
}

// Declared relations (bases, implemented types, union arms) skip the module
// boxes of a name that a class also bears; member edges do not.
TEST(Resolve, DeclaredRelationsPreferClassesOverModuleBoxes) {
    auto box = [](std::string module) {
        // A box takes its name from the module's last dotted segment and its qualified name from
        // the whole module. box("lib.Channel") gives name Channel and qualified "lib.Channel";
        // box("socket") finds no dot and keeps "socket". The method without refs gives the box a
        // member but no edges.
        std::size_t dot = module.rfind('.');
        Class b = cls(module, module.substr(dot == std::string::npos ? 0 : dot + 1), module);
        b.annotation = "module";
        method(b, "run", {});
        return b;
    };
    struct Case {
        const char* what;
        std::vector<Class> classes;
        std::vector<ResolvedRelation> edges;
    };
    std::vector<Case> cases;
    {
        // lib/Channel.ts: interface Channel, interface Effect extends Channel,
        // and a function.
        Class effect = cls("lib.Channel", "Effect");
        // In lib.Channel both the box and the interface bear the name Channel; the declared edge
        // takes the interface.
        declare(effect, "Channel");
        cases.push_back({"the box of the own module",
                         {box("lib.Channel"), cls("lib.Channel", "Channel"), effect},
                         {to_class("lib.Channel.Effect", "lib.Channel.Channel", Inh)}});
    }
    {
        Class subscriber = cls("internal.Subscriber", "Subscriber");
        declare(subscriber, "Subscription");
        declare(subscriber, "Observer", Impl);
        // Each name is held by a box and a class in another module. Passing over the box leaves
        // one class, so both edges resolve instead of staying External.
        cases.push_back({"a box and a class of other modules are not ambiguous",
                         {box("internal.Observer"), cls("internal.Observer", "Observer"),
                          box("internal.Subscription"), cls("internal.Subscription", "Subscription"),
                          subscriber},
                         {to_class("internal.Subscriber.Subscriber", "internal.Subscription.Subscription", Inh),
                          to_class("internal.Subscriber.Subscriber", "internal.Observer.Observer", Impl)}});
    }
    {
        Class input = cls("src.ByteSize", "Input");
        // A declared Dependency, as union arms give, also passes over the box src.ByteSize of its
        // own module and takes the class in src.Schema.
        declare(input, "ByteSize", Dep);
        cases.push_back({"a union arm",
                         {box("src.ByteSize"), input, cls("src.Schema", "ByteSize")},
                         {to_class("src.ByteSize.Input", "src.Schema.ByteSize", Dep)}});
    }
    {
        // class socket(_socket.socket) in socket.py: the box is no base.
        Class socket = cls("socket", "socket");
        // The asker socket.socket is skipped as itself and the box socket as a box, so nothing is
        // left and the base stays External.
        declare(socket, "socket");
        cases.push_back({"a class named like its own box names itself",
                         {box("socket"), socket},
                         {to_external("socket.socket", "socket", Inh)}});
    }
    {
        Class a = cls("pkg.app", "A");
        declare(a, "util");
        // With no class of that name anywhere, the box is taken after all.
        cases.push_back({"a name held by boxes only still reaches them",
                         {a, box("pkg.util")},
                         {to_class("pkg.app.A", "pkg.util", Inh)}});
    }
    {
        Class a = cls("pkg.app", "A");
        declare(a, "util");
        // Boxes in two modules both bear util, so the declared edge stays External.
        cases.push_back({"two boxes only stay ambiguous",
                         {a, box("pkg.util"), box("lib.util")},
                         {to_external("pkg.app.A", "util", Inh)}});
    }
    {
        Class channel = cls("lib.Channel", "Channel");
        // Member refs do not pass over boxes: Channel's self-typed field skips Channel itself and
        // lands on the box lib.Channel.
        field(channel, "self", {"Channel"});
        cases.push_back({"member edges still reach the box",
                         {box("lib.Channel"), channel},
                         {to_class("lib.Channel.Channel", "lib.Channel", Assoc)}});
    }
    for (const Case& c : cases) {
        CodeGraph g;
        g.classes = c.classes;
        // Unlike in EdgeCases, each graph here is normalized before resolving.
        g.normalize();
        EXPECT_EQ(show(resolve::resolve_all_relations(g)), show(c.edges)) << c.what;
    }
}

TEST(Resolve, IndexedEdgesMatchNamedOnes) {
    Class a = cls("m", "A");
    declare(a, "Gone", Impl);
    field(a, "b", {"B"});
    const Class b = cls("m", "B");
    const std::vector<const Class*> classes = {&a, &b};
    // resolve_indexed works on a vector of pointers and reports endpoints as positions in it: from
    // 0 is a and to 1 is b. An unresolved target is IndexedEdge::external, with its text in
    // external_name. The declared edge comes before the member edge, as with named edges.
    const std::vector<resolve::IndexedEdge> edges = resolve::resolve_indexed(classes);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].from, 0u);
    EXPECT_EQ(edges[0].to, resolve::IndexedEdge::external);
    EXPECT_EQ(edges[0].external_name, "Gone");
    EXPECT_EQ(edges[0].kind, Impl);
    EXPECT_EQ(edges[1].from, 0u);
    EXPECT_EQ(edges[1].to, 1u);
    EXPECT_EQ(edges[1].kind, Assoc);
}

// Many classes of one name: every look-up is answered without walking them.
TEST(Resolve, ManyClassesOfOneName) {
    // Both graphs hold n classes named Node. In same_module all share module m but have distinct
    // qualified names such as m.m000000.Node; in own_modules each class has a module of its own.
    constexpr int n = 20000;
    CodeGraph same_module;
    CodeGraph own_modules;
    for (int i = 0; i < n; ++i) {
        char module[16];
        // Formats i as "m" plus six zero-padded digits, e.g. 42 becomes "m000042", so the
        // qualified names sort in index order.
        std::snprintf(module, sizeof module, "m%06d", i);
        Class c = cls("m", "Node", "m." + std::string(module) + ".Node");
        field(c, "next", {"Node"});
        same_module.classes.push_back(c);
        Class d = cls(module, "Node");
        field(d, "next", {"Node"});
        // d's own module holds only d, which is skipped, and the other n - 1 modules each hold a
        // Node, so the ref matches no single class.
        own_modules.classes.push_back(d);
    }
    // In one module, every class finds the first, and the first the second.
    const std::vector<ResolvedRelation> edges = resolve::resolve_all_relations(same_module);
    // One Association per class: class 0 skips itself and takes class 1, and every other class
    // takes class 0, the first Node in module m.
    ASSERT_EQ(edges.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(edges[0], to_class("m.m000000.Node", "m.m000001.Node", Assoc));
    EXPECT_EQ(edges[n - 1], to_class("m.m019999.Node", "m.m000000.Node", Assoc));
    // Each in its own module: the name is ambiguous for all of them.
    EXPECT_TRUE(resolve::resolve_all_relations(own_modules).empty());
}
