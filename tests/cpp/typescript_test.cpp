/*
 * Tests the TypeScript front end of the parser. Sources, inline or read from fixtures, go through
 * parse::parse_file or parse::parse_files, and dump flattens the resulting CodeGraph into one line
 * per class, member and import, so each case compares a single string. While printing, dump also
 * checks the fields every TypeScript record shares. Other tests cover bare_type_name and
 * schema_type, the choice between the TSX and TypeScript grammars, a randomized check of the
 * Schema.Struct declaration search, timing and deep-nesting runs, determinism over a real source
 * tree, and whether the rendered diagram is valid Mermaid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/pool.h"
#include "mermaid/mermaid.h"
#include "support/mermaid_parser.h"
#include "parse/parse.h"
#include "support/files.h"
#include "parse/typescript.h"

// The tree-sitter grammars are declared here so the dialect and search tests can build their own
// trees, apart from the parser under test.
extern "C" const TSLanguage* tree_sitter_tsx(void);
extern "C" const TSLanguage* tree_sitter_typescript(void);

using namespace kestro;
namespace fs = std::filesystem;

namespace {

using test_support::read_file;

std::string fixture(const std::string& name) {
    // Fixtures live under KESTRO_TEST_DATA/typescript; a missing file reads as an empty string
    // rather than failing here.
    return read_file(fs::path(KESTRO_TEST_DATA) / "typescript" / name);
}

std::string join(const std::vector<std::string>& items) {
    // Items are joined with "; ", which is why dumps read like refs[string; void].
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += "; ";
        out += item;
    }
    return out;
}

// One line per class, member and import; the fields every record of a
// TypeScript file shares are checked instead of printed.
std::string dump(const CodeGraph& graph, const std::string& module = "") {
    std::string out;
    for (const Class& c : graph.classes) {
        out += "class " + c.name + " " + c.qualified;
        // The annotation (interface, union, module, schema and so on) is printed in angle brackets
        // after the qualified name.
        if (c.annotation) out += " <" + *c.annotation + ">";
        for (const Relation& r : c.relations) {
            out += std::string(" ") + std::string(relation_kind_text(r.kind)) + ":" + r.to;
            // Every relation must start at its own class's qualified name, so from is checked
            // rather than printed.
            EXPECT_EQ(r.from, c.qualified);
        }
        out += "\n";
        // The module is checked only when the caller passes one; parse_dump passes
        // module_path(path), which gives the "pkg.a" prefix for "pkg/a.ts".
        if (!module.empty()) {
            EXPECT_EQ(c.module, module) << c.qualified;
        }
        EXPECT_EQ(c.lang, Language::TypeScript) << c.qualified;
        EXPECT_EQ(c.change, Change::Unchanged) << c.qualified;
        for (const Member& m : c.members) {
            // The visibility marker is printed before the name, so "-#secret" is a private member
            // whose name keeps its '#'.
            out += "  " + std::string(visibility_marker(m.visibility)) + m.name + " {" + m.detail + "}";
            if (m.returns) out += " -> " + *m.returns;
            if (!m.type_refs.empty()) out += " refs[" + join(m.type_refs) + "]";
            if (!m.param_names.empty()) out += " params[" + join(m.param_names) + "]";
            if (m.is_method) out += " method";
            if (m.is_static) out += " static";
            if (m.is_abstract) out += " abstract";
            out += "\n";
            EXPECT_EQ(m.change, Change::Unchanged) << m.name;
        }
    }
    // Imports are printed after all classes, in graph order.
    for (const Import& i : graph.imports) {
        out += "import " + i.module + "\n";
        EXPECT_EQ(i.lang, Language::TypeScript);
    }
    return out;
}

std::string parse_dump(const std::string& path, const std::string& source) {
    Result<CodeGraph> graph = parse::parse_file(path, source);
    EXPECT_TRUE(graph);
    // On a parse failure the EXPECT above already reports it, and "<error>" makes the string
    // comparison fail with a visible value.
    if (!graph) return "<error>";
    return dump(*graph, parse::module_path(path));
}

struct Case {
    const char* source;
    const char* expected;
};

// The default path gives expected names the "pkg.a" prefix and names the module box "a".
void run_cases(const std::vector<Case>& cases, const std::string& path = "pkg/a.ts") {
    for (const Case& c : cases) EXPECT_EQ(parse_dump(path, c.source), c.expected) << c.source;
}

}  // namespace

TEST(TypeScript, WorkedExampleShopModels) {
    // The fixture covers every kind of record: interface, enum, union, object type, abstract class
    // with static, private '#' and protected members, and the module box "models" holding exported
    // functions and constants; the imports come last.
    EXPECT_EQ(parse_dump("src/shop/models.ts", fixture("models.ts")),
              "class Named src.shop.models.Named <interface> inherits:Base inherits:Tagged\n"
              "  +name {string} refs[string]\n"
              "  +rename {to: string} -> void refs[string; void] params[to] method\n"
              "class Color src.shop.models.Color <enumeration>\n"
              "  +Red {}\n"
              "  +Green {}\n"
              "class Shape src.shop.models.Shape <union> dependency:Circle dependency:Square\n"
              "  +Circle {}\n"
              "  +Square~number~ {}\n"
              "  +none {}\n"
              "class Point src.shop.models.Point <type>\n"
              "  +x {number} refs[number]\n"
              "  +y {number} refs[number]\n"
              "class Repo src.shop.models.Repo <abstract> inherits:Store implements:Named "
              "implements:Closeable\n"
              "  -count {number} refs[number] static\n"
              "  -#secret {}\n"
              "  #db {Db} refs[Db]\n"
              "  +find {id: string} -> Promise~T~ refs[string; Promise~T~] params[id] method abstract\n"
              "  +create {} -> Repo~any~ refs[Repo~any~] method static\n"
              "class models src.shop.models <module>\n"
              "  +VERSION {string}\n"
              "  +toLabel {a: number, b: string} -> boolean refs[number; string; boolean] "
              "params[a; b] method\n"
              "import ./base\n"
              "import ./util\n");
}

TEST(TypeScript, ClassBodyMembers) {
    // A parameter list is kept as written in detail, including this, rest and destructured
    // parameters, while refs hold only the annotated types.
    EXPECT_EQ(parse_dump("svc.ts", fixture("svc.ts")),
              "class Svc svc.Svc\n"
              "  #load {id: string, opts: Options} -> Promise~Item[]~ "
              "refs[string; Options; Promise~Item[]~] params[id; opts] method static\n"
              "  -#cache {}\n"
              "  -limit {number} refs[number]\n"
              "  +size {} -> number refs[number] method\n"
              "  +handle {this: Svc, ...rest: string[]} -> void refs[Svc; string[]; void] "
              "params[this; ...rest] method\n"
              "  +render {{ a, b }: Props, cb} refs[Props] params[{ a, b }; cb] method\n"
              "  +name {string} refs[string]\n"
              "  -repo {Repo} refs[Repo]\n");
}

TEST(TypeScript, InterfaceBodyMembers) {
    EXPECT_EQ(parse_dump("api.ts", fixture("api.ts")),
              "class Api api.Api <interface>\n"
              "  +base {string} refs[string]\n"
              "  +fetch {path: string, init: RequestInit} -> Promise~T~ "
              "refs[string; RequestInit; Promise~T~] params[path; init] method\n"
              "  +onError {e: Error => void} refs[e: Error => void]\n");
}

TEST(TypeScript, Declarations) {
    run_cases({
        {"class A extends B<C> implements D, e.F {}",
         "class A pkg.a.A inherits:B implements:D implements:F\n"},
        {"export abstract class S {}", "class S pkg.a.S <abstract>\n"},
        {"export namespace N { class S {} }", "class S pkg.a.S\n"},
        {"declare module 'm' { export class A {} }", "class A pkg.a.A\n"},
        {"interface I extends J<K>, L {}", "class I pkg.a.I <interface> inherits:J inherits:L\n"},
        {"enum E { A, B = 2, 'c', 'd-e' = 3 }",
         "class E pkg.a.E <enumeration>\n  +A {}\n  +B {}\n  +'d-e' {}\n"},
        {"enum E { \"x\" = 1 }", "class E pkg.a.E <enumeration>\n  +\"x\" {}\n"},
        {"declare enum E;", ""},
        {"type U = Foo | Bar<number> | 'none' | null;",
         "class U pkg.a.U <union> dependency:Foo dependency:Bar\n"
         "  +Foo {}\n  +Bar~number~ {}\n  +none {}\n  +null {}\n"},
        {"type V = 'a' | 'b';", "class V pkg.a.V <union>\n  +a {}\n  +b {}\n"},
        {"type L = | A | B[] | ns.C;", "class L pkg.a.L <union> dependency:A dependency:B[]\n"
                                        "  +A {}\n  +B[] {}\n  +ns.C {}\n"},
        {"type W = Foo & Bar; type X = Foo; type F = () => void;", ""},
        {"type P = { x: number; f(): void };",
         "class P pkg.a.P <type>\n  +x {number} refs[number]\n  +f {} -> void refs[void] method\n"},
        // Declaration merging is left to normalisation: both are kept here.
        {"interface M { a: A } interface M { b: B }",
         "class M pkg.a.M <interface>\n  +a {A} refs[A]\n"
         "class M pkg.a.M <interface>\n  +b {B} refs[B]\n"},
        // Classes are collected wherever the walk reaches, not inside code.
        {"function f() { class Inner {} }\nif (x) { class InIf {} }\nconst K = class {};\n"
         "export default class {}\nexport default class D {}",
         "class D pkg.a.D\n"},
        // Nested declarations come at their namespace's place.
        {"class A {}\nexport namespace N { export namespace M { class B {} } }\nclass C {}",
         "class A pkg.a.A\nclass B pkg.a.B\nclass C pkg.a.C\n"},
    });
}

TEST(TypeScript, ModuleMembers) {
    run_cases({
        {"function f() {}\nexport namespace N { export function g(): void {} }", ""},
        {"export function h(a: number): string {}",
         "class a pkg.a <module>\n  +h {a: number} -> string refs[number; string] params[a] method\n"},
        {"export declare function k(): void;",
         "class a pkg.a <module>\n  +k {} -> void refs[void] method\n"},
        // Overloads give one member each, in source order (stable by name).
        {"export function o(a: string): void;\nexport function o(a: number): void;\n"
         "export function o(a: any) {}",
         "class a pkg.a <module>\n"
         "  +o {a: string} -> void refs[string; void] params[a] method\n"
         "  +o {a: number} -> void refs[number; void] params[a] method\n"
         "  +o {a: any} refs[any] params[a] method\n"},
        {"export function constructor(a: string) {}", ""},
        {"export function constructor(public a: A, private b: B) {}",
         "class a pkg.a <module>\n  -constructor {B} refs[B]\n"},
        {"export const A: string = 'x', b = 2;", "class a pkg.a <module>\n  +A {string}\n"},
        {"const C: number = 1;\nexport const x = 1;", ""},
        {"export let D: Map<string, number>;",
         "class a pkg.a <module>\n  +D {Map~string, number~}\n"},
        {"export const a: A = f(), b: B = g();", "class a pkg.a <module>\n  +a {A}\n  +b {B}\n"},
        {"export { z };\nexport var v: V = 1;\nexport default function () {}", ""},
        {"export declare const E: E1;", "class a pkg.a <module>\n  +E {E1}\n"},
    });
}

TEST(TypeScript, Imports) {
    run_cases({
        {"import x from './a';\nimport 'b';\nexport * from './c';\nimport type { T } from \"./t\";\n"
         "export { a } from './b';",
         "import ./a\nimport b\nimport ./c\nimport ./t\nimport ./b\n"},
        {"import '';\nexport { z };\nexport class K {}", "class K pkg.a.K\n"},
        {"declare module 'm' { import { y } from 'inner'; }", "import inner\n"},
    });
}

TEST(TypeScript, MemberEdges) {
    run_cases(
        {
            {"abstract class A { abstract save(x: T): void; }",
             "class A pkg.a.A <abstract>\n  +save {x: T} -> void refs[T; void] params[x] method abstract\n"},
            {"interface I { save(x: T): void; }",
             "class I pkg.a.I <interface>\n  +save {x: T} -> void refs[T; void] params[x] method\n"},
            {"class A { static x = 1; private static readonly y: Y; public z: number }",
             "class A pkg.a.A\n  +x {} static\n  -y {Y} refs[Y] static\n  +z {number} refs[number]\n"},
            {"class A { f() {} #run(): void {} private get v() {} static() {} }",
             "class A pkg.a.A\n  +f {} method\n  -#run {} -> void refs[void] method\n  -v {} method\n"
             "  +static {} method\n"},
            {"class A { constructor(@Inject() private a: A, readonly r: R, protected p?: P) {} }",
             "class A pkg.a.A\n  #p {P} refs[P]\n"},
            {"class A { m(x: Record<string, Array<Map<string, number>>>): Record<string, "
             "Array<Map<string, number>>> {} }",
             "class A pkg.a.A\n  +m {x: Record~string, Array~Map~string, number\u2026} -> "
             "Record~string, Array~Map~string, number\u2026 refs[Record~string, Array~Map~string, "
             "number\u2026; Record~string, Array~Map~string, number\u2026] params[x] method\n"},
            {"interface I { constructor(a: string): void; new (x: X): I; (y: Y): void; [k: string]: V }",
             "class I pkg.a.I <interface>\n"},
            // Overload signatures, index signatures, static blocks and
            // decorators of a class body give nothing.
            {"class A { f(): void; [k: string]: V; static { init(); } @dec g() {} }",
             "class A pkg.a.A\n  +g {} method\n"},
            {"class A { [Symbol.iterator]() {} 'q-r': number; get v() {} set v(x) {} }",
             "class A pkg.a.A\n  +[Symbol.iterator] {} method\n  +'q-r' {number} refs[number]\n"
             "  +v {} method\n  +v {x} params[x] method\n"},
        });
}

// A comment between arms, clause entries or extended types is not a type.
TEST(TypeScript, CommentsAreNeverTypes) {
    run_cases({
        {"type U = A | /* legacy */ B // end\n | C;",
         "class U pkg.a.U <union> dependency:A dependency:B dependency:C\n  +A {}\n  +B {}\n  +C {}\n"},
        {"class K extends /* c */ B implements A, /* x */ C {}",
         "class K pkg.a.K inherits:B implements:A implements:C\n"},
        {"interface I extends /* c */ J, // x\n L {}",
         "class I pkg.a.I <interface> inherits:J inherits:L\n"},
        {"type E = /* nothing */ | A;", "class E pkg.a.E <union> dependency:A\n  +A {}\n"},
    });
}

// A .ts, .mts or .cts file is read with TSX unless TSX takes part of it for
// JSX and the TypeScript dialect leaves less of it in error.
TEST(TypeScript, DialectOfTypeScriptFiles) {
    // The angle-bracket assertion <Change<T>>{...} is invalid under TSX but valid TypeScript, so
    // .ts, .mts and .cts files switch dialect, as the checks at the end confirm.
    const std::string assertion =
        "class Store<T> {\n"
        "  has(v: T) { const c = n ? <Change<T>>{ kind: \"set\" } : null; return c; }\n"
        "  size() { return 1; }\n"
        "}\n"
        "export class After { x: number = 1 }\n";
    const std::string store_classes =
        "class Store store.Store\n"
        "  +has {v: T} refs[T] params[v] method\n"
        "  +size {} method\n"
        "class After store.After\n"
        "  +x {number} refs[number]\n";
    // TSX reads the escaped backticks' `<Self>` as a JSX element up to the next
    // brace and recovers; the TypeScript dialect reads a template string up to
    // the next backtick and loses After.
    const std::string backticks =
        "export interface Before { a: string }\n"
        "type MissingSelfGeneric<Usage extends string> =\n"
        "  `Missing \\`Self\\` generic - use \\`class Self extends ${Usage}<Self>(...)\\``\n"
        "\n"
        "const payloadToken = {}\n"
        "\n"
        "export class Middle { y: string = \"m\" }\n"
        "\n"
        "const show = (t: string) => `${t}`\n"
        "export class After { x: number = 1 }\n";
    // Under TSX's recovery the template text yields a class Self and Middle is lost, but After
    // survives, which the TypeScript dialect would lose; so TSX's reading stands for both
    // extensions.
    const std::string backtick_classes =
        "class Before store.Before <interface>\n"
        "  +a {string} refs[string]\n"
        "class Self store.Self inherits:$\n"
        "  +Usage {}\n"
        "class After store.After\n"
        "  +x {number} refs[number]\n";
    struct DialectCase {
        const char* path;
        const std::string& source;
        std::string expected;
    };
    const DialectCase cases[] = {
        {"store.ts", assertion, store_classes},
        {"store.mts", assertion, store_classes},
        {"store.cts", assertion, store_classes},
        // A .tsx file may hold JSX: it is never read again.
        {"store.tsx", assertion, ""},
        {"store.ts", backticks, backtick_classes},
        {"store.tsx", backticks, backtick_classes},
        // JSX in a .ts file that TSX reads without an error stays with TSX.
        {"store.ts", "export const v = <div>{label}</div>;\nexport class After {}\n",
         "class After store.After\n"},
    };
    for (const DialectCase& c : cases)
        EXPECT_EQ(parse_dump(c.path, c.source), c.expected) << c.path << "\n" << c.source;

    // The first case is a fault of the TSX reading that the dialect mends,
    // and the second one a case where the dialect would lose a class: the
    // choice is made on the trees, not on the extension alone.
    const auto error_free = [](const TSLanguage* language, const std::string& source) {
        // Parses with the given grammar and reports whether the root holds no error node; the tree
        // and parser are freed before returning.
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, language);
        TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(),
                                              static_cast<uint32_t>(source.size()));
        bool clean = !ts_node_has_error(ts_tree_root_node(tree));
        ts_tree_delete(tree);
        ts_parser_delete(parser);
        return clean;
    };
    // These two checks anchor the first case: the dialect switch really turns an erroneous TSX
    // tree into a clean one.
    EXPECT_FALSE(error_free(tree_sitter_tsx(), assertion));
    EXPECT_TRUE(error_free(tree_sitter_typescript(), assertion));
}

// Namespaces that are not exported stand in expression statements; they are
// entered like exported ones, with the same flags.
TEST(TypeScript, UnexportedNamespaces) {
    run_cases(
        {
            {"namespace App.Models { export class User { name: string } }\n",
             "class User app.models.User\n  +name {string} refs[string]\n"},
            {"export namespace A { namespace B { class C {} } }", "class C app.models.C\n"},
            {"declare global {\n  interface Window { a: A }\n  namespace G { class H {} }\n}\n",
             "class Window app.models.Window <interface>\n  +a {A} refs[A]\n"
             "class H app.models.H\n"},
            {"declare module 'x' {\n  interface I {}\n  namespace M { class K {} }\n}\n",
             "class I app.models.I <interface>\nclass K app.models.K\n"},
            {"class A {}\nnamespace N { class B {} } // trailing\nclass C {}",
             "class A app.models.A\nclass B app.models.B\nclass C app.models.C\n"},
            // Functions and constants inside stay out of the module members,
            // as inside exported namespaces.
            {"namespace N { export function f(): void {} export const c: number = 1 }", ""},
            // Other expression statements are not entered.
            {"f(class Hidden {});\nx = class Y {};\n(namespace);\n", ""},
        },
        "app/models.ts");
}

// Relation targets are named from the whole type text; shown texts and
// type_refs keep the cut.
TEST(TypeScript, NamesBeforeTheCut) {
    run_cases({
        {"type R = InfiniteQueryObserverLoadingErrorResult<TData, TError> | Other;",
         "class R pkg.a.R <union> dependency:InfiniteQueryObserverLoadingErrorResult "
         "dependency:Other\n"
         "  +InfiniteQueryObserverLoadingErrorResult\u2026 {}\n  +Other {}\n"},
        {"class A implements SingleProducerAsyncInput.SingleProducerAsyncInput<Elem, Err, Done> {}",
         "class A pkg.a.A implements:SingleProducerAsyncInput\n"},
        {"class A extends some_long_module_name.another_long_namespace.Base {}",
         "class A pkg.a.A inherits:Base\n"},
        {"interface I extends very.long.namespace.path.to.the.BaseInterface<A> {}",
         "class I pkg.a.I <interface> inherits:BaseInterface\n"},
        {"class A { x: SingleProducerAsyncInput.SingleProducerAsyncInput<A> }",
         "class A pkg.a.A\n  +x {SingleProducerAsyncInput.SingleProducer\u2026} "
         "refs[SingleProducerAsyncInput.SingleProducer\u2026]\n"},
    });
}

// An extends entry written as a call is named by the function it calls.
TEST(TypeScript, HeritageCalls) {
    run_cases({
        {"class A extends mixin(B, C) implements I {}",
         "class A pkg.a.A inherits:mixin implements:I\n"},
        {"class CurrentTimeZone extends Context.Tag(\"effect/DateTime/CurrentTimeZone\")"
         "<CurrentTimeZone, TimeZone>() {}",
         "class CurrentTimeZone pkg.a.CurrentTimeZone inherits:Tag\n"},
        {"class P extends Schema.Class<P>(\"P\")({ a: Schema.String }) {}",
         "class P pkg.a.P inherits:Class\n"},
        {"class A extends a.b(x).c(y) {}", "class A pkg.a.A inherits:c\n"},
        {"class A extends f(a)(b) {}", "class A pkg.a.A inherits:f\n"},
        {"class A extends Mixin<T>(Base) {}", "class A pkg.a.A inherits:Mixin\n"},
    });
}

// Comments inside a type are not part of its text.
TEST(TypeScript, CommentsInsideTypes) {
    run_cases({
        {"interface I { a: { /** doc */ append: string } }",
         "class I pkg.a.I <interface>\n  +a { append: string } refs[ append: string ]\n"},
        {"class A { m(x: /* id */ string): /* r */ number {} }",
         "class A pkg.a.A\n  +m {x: string} -> number refs[string; number] params[x] method\n"},
        {"type U = { /** a */ kind: 'a' } | B</* why */C>;",
         "class U pkg.a.U <union> dependency:B\n  + kind: a  {}\n  +B~C~ {}\n"},
        {"export const f: /** doc */ (a: A) => B = g;",
         "class a pkg.a <module>\n  +f {a: A => B}\n"},
        {"class A { constructor(private r: Map<string, /* id */ number>) {} }",
         "class A pkg.a.A\n  -r {Map~string, number~} refs[Map~string, number~]\n"},
    });
}

TEST(TypeScript, BareTypeName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Repository<User>", "Repository"}, {"api.Closeable", "Closeable"},
        {"Map<string, ns.Item>", "Map"},    {"Item[]", "Item[]"},
        {"  a.b.C  ", "C"},                 {"(Foo)", "Foo"},
        {"some_long_module_name.another_long_namespace.Base<T>", "Base"},
    };
    // bare_type_name trims whitespace and parentheses, drops type arguments and dotted prefixes,
    // and keeps array brackets.
    for (auto [in, out] : cases) EXPECT_EQ(parse::typescript::bare_type_name(in), out) << in;
}

TEST(TypeScript, SchemaType) {
    const std::pair<const char*, const char*> cases[] = {
        {"Schema.String", "string"},
        {"Schema.Number", "number"},
        {"Schema.Boolean", "boolean"},
        {"Schema.Unknown", "unknown"},
        {"Schema.Any", "any"},
        {"Schema.optional(Schema.String)", "string?"},
        {"Schema.Array(Schema.String)", "string[]"},
        {"Schema.optional(Schema.NullOr(Schema.String))", "string | null?"},
        {"Schema.NullOr(UserRef)", "UserRef | null"},
        {"Schema.Array(UserId)", "UserId[]"},
        {"Schema.Array()", "[]"},
        {"Schema.optional(\n  Schema.Array(Schema.Number)\n)", "number[]?"},
        {"Schema.Number.pipe(Schema.int())", "Schema.Number.pipeSchema.int"},
        {"Schema.NullOr(Schema.suspend(() => User))", "Schema.suspend => User | null"},
        {"Schema.Array(Schema.Array(X))", "X[][]"},
        {"Schema.optional(", "Schema.optional"},
        {"schema.string", "schema.string"},
        {"  Schema.String\t", "string"},
        {"Schema.Array( Schema.String )", "string[]"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(parse::typescript::schema_type(in), out) << in;
}

TEST(TypeScript, SchemaStructWorkedExample) {
    EXPECT_EQ(parse_dump("src/domain/user.ts", fixture("user.ts")),
              "class User src.domain.user.User <schema>\n"
              "  +id {string} refs[string]\n"
              "  +display-name {string?} refs[string?]\n"
              "  +tags {string[]} refs[string[]]\n"
              "  +score {number | null?} refs[number | null?]\n"
              "  +manager {UserRef | null} refs[UserRef | null]\n"
              "  +age {Schema.Number.pipeSchema.int} refs[Schema.Number.pipeSchema.int]\n");
}

TEST(TypeScript, SchemaStructEdges) {
    run_cases({
        {"const Fields = { name: Schema.String, count: Schema.Number } as const;\n"
         "export const Counter = Schema.Struct(Fields);",
         "class Counter pkg.a.Counter <schema>\n  +name {string} refs[string]\n"
         "  +count {number} refs[number]\n"},
        // The search meets the later declaration inside build() first.
        {"const Shape = { a: Schema.String };\n"
         "function build() { const Shape = { b: Schema.Number }; return Shape; }\n"
         "export const Box = Schema.Struct(Shape);",
         "class Box pkg.a.Box <schema>\n  +b {number} refs[number]\n"},
        // The first declaration met decides, even when it holds no object.
        {"const Shape = { a: Schema.String };\nfunction f() { const Shape = make(); }\n"
         "export const Box = Schema.Struct(Shape);",
         ""},
        // Of two top-level declarations, the later one is met first.
        {"const F = { a: Schema.String };\nlet F = { b: Schema.String };\n"
         "export const S = Schema.Struct(F);",
         "class S pkg.a.S <schema>\n  +b {string} refs[string]\n"},
        // A declarator among a node's children wins over one deeper inside it.
        {"export const S = Schema.Struct(F);\n"
         "const F = { top: Schema.String, make: () => { const F = { deep: Schema.Any }; } };",
         "class S pkg.a.S <schema>\n  +top {string} refs[string]\n"
         "  +make { =>  const F =  deep: Schema.Any  } refs[ =>  const F =  deep: Schema.Any  ]\n"},
        {"export const X = Schema.Struct(Missing);", ""},
        {"const M = makeFields();\nexport const X = Schema.Struct(M);", ""},
        // Other arguments are passed over until one yields an object.
        {"const G = { g: Schema.Any };\nexport const X = Schema.Struct(Missing, G, { h: Schema.Any });",
         "class X pkg.a.X <schema>\n  +g {any} refs[any]\n"},
        {"export const X = Schema.Struct(f(), { h: Schema.Any });",
         "class X pkg.a.X <schema>\n  +h {any} refs[any]\n"},
        {"const Y = Schema.Struct({ a: Schema.String });\n"
         "export namespace N { export const Y = Schema.Struct({ a: Schema.String }); }",
         ""},
        {"export const Z = Schema.Struct({ a: Schema.String }), W: number = 1;",
         "class Z pkg.a.Z <schema>\n  +a {string} refs[string]\n"},
        {"export const A = Schema.Struct({}), B = Schema.Struct({ b: Schema.Any });",
         "class A pkg.a.A <schema>\n"},
        {"export const T: Codec = Schema.Struct(makeFields());",
         "class a pkg.a <module>\n  +T {Codec}\n"},
        {"export const T = Schema.Struct(makeFields());", ""},
        {"export const A = S.Struct({ a: Schema.String });\n"
         "export const B = Schema . Struct({ a: Schema.String });\n"
         "export const C = Schema.Struct({ a: Schema.String }).pipe(x);",
         ""},
        {"export const K = Schema.Struct({ \"q\": Schema.String, 1: Schema.Number, [k]: Schema.Any, "
         "name, ...rest, m() {}, /* c */ });",
         "class K pkg.a.K <schema>\n  +q {string} refs[string]\n  +1 {number} refs[number]\n"
         "  +[k] {any} refs[any]\n"},
        {"const F = { a: 1 } as const;\nexport const S = Schema.Struct(F);",
         "class S pkg.a.S <schema>\n  +a {1} refs[1]\n"},
        {"const F = [] as const;\nexport const S = Schema.Struct(F);", ""},
    });
}

namespace {

// The declaration search as written: a last-in-first-out walk from the root
// per name, stopping at the first declarator of that name. Returns the
// declarator's value text, or "" when none is found.
std::string search_as_written(TSNode root, const std::string& source, const std::string& target) {
    std::vector<TSNode> stack{root};
    while (!stack.empty()) {
        TSNode node = stack.back();
        stack.pop_back();
        for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
            TSNode child = ts_node_named_child(node, i);
            // The field names' lengths (4 for "name", 5 for "value") are passed explicitly to the
            // length-taking tree-sitter call.
            TSNode name = ts_node_child_by_field_name(child, "name", 4);
            if (std::string(ts_node_type(child)) == "variable_declarator" && !ts_node_is_null(name) &&
                parse::text(name, source) == target) {
                TSNode value = ts_node_child_by_field_name(child, "value", 5);
                return ts_node_is_null(value) ? "<none>" : parse::text(value, source);
            }
            stack.push_back(child);
        }
    }
    return "";
}

// Random nests of functions, blocks and namespaces declaring a few names.
std::string random_program(std::mt19937& rng, int budget) {
    const char* names[] = {"A", "B", "C"};
    std::string out;
    std::uniform_int_distribution<int> pick(0, 5), name(0, 2);
    int counter = 0;
    std::vector<std::string> closers;
    for (int i = 0; i < budget; ++i) {
        std::string n = names[name(rng)];
        // Each step opens a function or block, closes the latest open one, declares a non-object
        // with make(), or (for picks 4 and 5) declares an object whose single field name is
        // unique.
        switch (pick(rng)) {
            case 0: out += "function f" + std::to_string(i) + "() { "; closers.push_back("} "); break;
            case 1: out += "{ "; closers.push_back("} "); break;
            case 2:
                if (!closers.empty()) { out += closers.back(); closers.pop_back(); }
                break;
            case 3: out += "let " + n + " = make();\n"; break;
            default:
                // counter makes each field name unique, so the member found identifies exactly
                // which declaration the search chose.
                out += "const " + n + " = { f" + std::to_string(counter++) + ": Schema.String };\n";
        }
    }
    // Every open scope is closed, so the three Struct exports sit at top level where the search
    // starts.
    while (!closers.empty()) { out += closers.back(); closers.pop_back(); }
    return out + "\nexport const SA = Schema.Struct(A);\nexport const SB = Schema.Struct(B);\n"
                 "export const SC = Schema.Struct(C);\n";
}

}  // namespace

// One walk per file answers every search exactly as one walk per search does.
TEST(TypeScript, DeclarationSearchMatchesTheWalkPerName) {
    std::mt19937 rng(20261212);
    int found = 0, shadowed = 0;
    TSParser* parser = ts_parser_new();
    // The reference tree is built with the TSX grammar; search_as_written runs on it,
    // independently of parse_file.
    ts_parser_set_language(parser, tree_sitter_tsx());
    for (int round = 0; round < 300; ++round) {
        std::string source = random_program(rng, 40);
        TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), source.size());
        TSNode root = ts_tree_root_node(tree);
        Result<CodeGraph> graph = parse::parse_file("r.ts", source);
        ASSERT_TRUE(graph);
        for (const char* name : {"A", "B", "C"}) {
            std::string value = search_as_written(root, source, name);
            std::string expected;
            // A value such as "{ f7: Schema.String }" gives substr(2, 4 - 2), i.e. "f7". A
            // "make()" or missing declaration leaves expected empty, and then S<name> must have no
            // class or no members.
            if (value.starts_with("{")) expected = value.substr(2, value.find(':') - 2);
            found += !expected.empty();
            shadowed += value == "make()";
            auto it = std::find_if(graph->classes.begin(), graph->classes.end(),
                                   [&](const Class& c) { return c.name == std::string("S") + name; });
            // A missing class and a class without members both count as "", matching the empty
            // expectation.
            std::string got = it == graph->classes.end() || it->members.empty() ? "" : it->members[0].name;
            EXPECT_EQ(got, expected) << name << " in\n" << source;
        }
        ts_tree_delete(tree);
    }
    ts_parser_delete(parser);
    // Both outcomes of the first-met rule occur.
    EXPECT_GT(found, 100);
    EXPECT_GT(shadowed, 100);
}

// A file of many structs over undeclared names: one search costs a walk of
// the whole tree, so searching anew per argument would never end.
TEST(TypeScript, ManySchemaStructsStayFast) {
    std::string undeclared, declared, other;
    constexpr int n = 10000;
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        undeclared += "export const S" + k + " = Schema.Struct(X" + k + ");\n";
        // Same tree, but the callee fails before any search.
        other += "export const S" + k + " = Schema.Strukt(X" + k + ");\n";
        declared += "const F" + k + " = { f" + k + ": Schema.String };\n";
        declared += "export const S" + k + " = Schema.Struct(F" + k + ");\n";
    }
    auto seconds = [](auto&& run) {
        auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Result<CodeGraph> none, all, baseline;
    double searched = seconds([&] { none = parse::parse_file("many.ts", undeclared); });
    double unsearched = seconds([&] { baseline = parse::parse_file("many.ts", other); });
    // The declared parse is not timed; it only checks that each struct finds its own F.
    all = parse::parse_file("many.ts", declared);
    ASSERT_TRUE(none && all && baseline);
    EXPECT_TRUE(none->classes.empty());
    ASSERT_EQ(all->classes.size(), std::size_t(n));
    // Classes come out in declaration order, so index 1234 must be S1234 with its single field
    // f1234.
    EXPECT_EQ(all->classes[1234].name, "S1234");
    ASSERT_EQ(all->classes[1234].members.size(), 1u);
    EXPECT_EQ(all->classes[1234].members[0].name, "f1234");
    // Searching costs about one more walk of the tree, not one per struct
    // (that would be thousands of times the parse). A ratio, so that a slow
    // or loaded machine slows both sides alike.
    EXPECT_LT(searched, 5 * unsearched + 0.5) << searched << " s vs " << unsearched << " s";
}

// Deep nesting runs on a worker thread of the pool without recursion.
TEST(TypeScript, DeepNestingOnWorkers) {
    constexpr int depth = 50000;
    std::string namespaces, blocks, unions = "type U = A0";
    // 50000 nested namespaces, 50000 nested blocks hiding F below the Struct, and a union of 50000
    // arms: each would overflow a recursive walk.
    for (int i = 0; i < depth; ++i) namespaces += "export namespace N" + std::to_string(i) + " { ";
    namespaces += "class Deep {}";
    for (int i = 0; i < depth; ++i) namespaces += " }";
    namespaces += "\nexport class After {}\n";
    blocks = "export const S = Schema.Struct(F);\n";
    for (int i = 0; i < depth; ++i) blocks += "{ ";
    blocks += "const F = { f: Schema.String };";
    for (int i = 0; i < depth; ++i) blocks += " }";
    for (int i = 1; i < depth; ++i) unions += " | A" + std::to_string(i);
    unions += ";\n";

    Result<CodeGraph> graph = parse::parse_files(
        {{"blocks.ts", blocks}, {"namespaces.ts", namespaces}, {"unions.ts", unions}});
    ASSERT_TRUE(graph);
    // Expected order is by qualified name across the three files, which puts After before Deep.
    ASSERT_EQ(graph->classes.size(), 4u);
    EXPECT_EQ(graph->classes[0].qualified, "blocks.S");
    ASSERT_EQ(graph->classes[0].members.size(), 1u);
    EXPECT_EQ(graph->classes[1].qualified, "namespaces.After");
    EXPECT_EQ(graph->classes[2].qualified, "namespaces.Deep");
    EXPECT_EQ(graph->classes[3].qualified, "unions.U");
    ASSERT_EQ(graph->classes[3].members.size(), std::size_t(depth));
    EXPECT_EQ(graph->classes[3].members[depth - 1].name, "A" + std::to_string(depth - 1));
    // Every arm A0 to A49999 is a named type, so each gives one dependency relation.
    EXPECT_EQ(graph->classes[3].relations.size(), std::size_t(depth));
}

TEST(TypeScript, BrokenInputKeepsWhatIsRecognisable) {
    std::string nul = "export class A { x: number }\nconst s = \"a";
    // The NUL is appended separately because a C string literal would end at it; the classes on
    // both sides must still be found.
    nul += '\0';
    nul += "b\";\nexport interface I { y: Y }\n";
    EXPECT_EQ(parse_dump("pkg/a.ts", nul),
              "class A pkg.a.A\n  +x {number} refs[number]\n"
              "class I pkg.a.I <interface>\n  +y {Y} refs[Y]\n");
    run_cases({
        // A type assertion in angle brackets is not TSX: the file is read
        // with the TypeScript dialect, where only the broken function is in error.
        {"export class A { x: number }\nfunction broken() { let = ; if ( }\n"
         "export interface I { y: Y }\nexport enum E { A }\nconst v = <T>x;\n",
         "class A pkg.a.A\n  +x {number} refs[number]\n"
         "class I pkg.a.I <interface>\n  +y {Y} refs[Y]\n"
         "class E pkg.a.E <enumeration>\n  +A {}\n"},
        {"", ""},
        {"export class", ""},
    });
}

// Same graph from one worker as from the whole pool, over a real corpus.
TEST(TypeScript, DeterministicOverEffectSources) {
    setenv("RAYON_NUM_THREADS", "8", 1);  // each test runs in its own process
    fs::path root = fs::path(KESTRO_SOURCE_DIR) / "node_modules" / "effect" / "src";
    // The corpus is read from node_modules, which must be installed beforehand.
    ASSERT_TRUE(fs::is_directory(root)) << root << " missing: run scripts/bootstrap";
    FileSet files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).generic_string();
        if (entry.is_regular_file() && language_from_path(rel) == Language::TypeScript)
            files.push_back({rel, read_file(entry.path())});
    }
    // Sorting by relative path fixes the merge order of the sequential build, independent of
    // directory iteration order.
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
    ASSERT_GT(files.size(), 500u);

    CodeGraph sequential;
    for (const FileEntry& f : files) {
        Result<CodeGraph> one = parse::parse_file(f.relative_path, f.contents);
        ASSERT_TRUE(one) << f.relative_path;
        sequential.merge(std::move(*one));
    }
    // The sequential merge is normalized so that it is comparable with parse_files' result.
    sequential.normalize();
    Result<CodeGraph> pooled = parse::parse_files(files);
    ASSERT_TRUE(pooled);

    std::string expected = dump(sequential);
    EXPECT_EQ(dump(*pooled), expected) << "pool of " << pool::size();
    // A second pooled run must match as well, which guards against order that varies between runs.
    EXPECT_EQ(dump(*parse::parse_files(files)), expected);
    std::size_t schemas = std::count_if(sequential.classes.begin(), sequential.classes.end(),
                                        [](const Class& c) { return c.annotation == "schema"; });
    EXPECT_GT(sequential.classes.size(), 1000u);
    // The corpus must contain schema classes, so the Schema.Struct path is part of the comparison.
    EXPECT_GT(schemas, 0u);
}

// Whatever names TypeScript sources hold (private '#' names, computed keys,
// call texts in extends clauses), the diagram drawn from them stays valid.
TEST(TypeScript, DiagramsOfRealSourcesParseInMermaid) {
    FileSet files = {{"src/shop/models.ts", fixture("models.ts")}, {"svc.ts", fixture("svc.ts")},
                     {"api.ts", fixture("api.ts")}, {"src/domain/user.ts", fixture("user.ts")}};
    fs::path root = fs::path(KESTRO_SOURCE_DIR) / "node_modules" / "effect" / "src";
    // The AI modules hold the odd heritage texts (classes extending calls).
    {
        for (const auto& entry : fs::recursive_directory_iterator(root / "ai")) {
            std::string rel = fs::relative(entry.path(), root).generic_string();
            // Any file whose path language_from_path recognises is taken, not only TypeScript.
            if (entry.is_regular_file() && language_from_path(rel)) files.push_back({rel, read_file(entry.path())});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
    Result<CodeGraph> graph = parse::parse_files(files);
    ASSERT_TRUE(graph);
    std::vector<std::pair<std::string, std::string>> diagrams;
    mermaid::RenderOptions options;
    // Modules, external names and module grouping are all switched on, so every kind of name
    // reaches the diagram text.
    options.show_modules = true;
    options.include_externals = true;
    options.grouping = Grouping::Module;
    Result<std::string> text = mermaid::render(*graph, options);
    ASSERT_TRUE(text);
    diagrams.push_back({"typescript", *text});
    // An empty verdict means Mermaid accepted the text; a missing node or a broken harness leaves
    // a message, so the test fails.
    for (const auto& [name, verdict] : mermaid_check::mermaid_verdicts(diagrams))
        EXPECT_EQ(verdict, "") << name;
}
