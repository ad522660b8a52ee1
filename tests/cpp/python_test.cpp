/*
 * Tests the Python parser by turning each CodeGraph it returns into plain text and comparing that
 * text with expected strings. Small helpers build the text: join, row for one member, dump for a
 * whole graph, and full_dump for every field. Most tests parse a snippet as m.py, or a fixture
 * under its own path, through parse_one or run_cases. Other tests feed hostile input on a thread
 * with a small stack, time a parse that can only fail, and check that parse_files gives the same
 * graph as parsing the files one after another. The last test checks that parse_files reports a
 * failure when one happens.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "parse/parse.h"
#include "support/files.h"

using namespace kestro;
namespace fs = std::filesystem;

namespace {

using test_support::read_file;

// Puts ", " only between items, so an empty vector gives an empty string and dump prints "[]";
// {"str", "int"} gives "str, int".
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

// name|visibility|detail|returns|[type_refs]|[param_names]|flags, with
// "(none)" for an absent return type and M, S, A for method, static, abstract.
std::string row(const Member& m) {
    // Letters are always added in the order M, S, A, so a static method reads "MS" and an abstract
    // one "MA"; a plain field leaves the column empty, so its row ends in "|".
    std::string flags = std::string(m.is_method ? "M" : "") + (m.is_static ? "S" : "") +
                        (m.is_abstract ? "A" : "");
    // An absent return type prints as "(none)", which keeps it apart from an empty return text;
    // the expected strings show the markers as + for public, # for a single leading underscore and
    // - for a double one.
    return m.name + "|" + std::string(visibility_marker(m.visibility)) + "|" + m.detail + "|" +
           (m.returns ? *m.returns : "(none)") + "|[" + join(m.type_refs) + "]|[" +
           join(m.param_names) + "]|" + flags;
}

// One line per class (qualified name, scoped name, annotation, relation
// targets), one per member below it, then one per import.
std::string dump(const CodeGraph& g) {
    std::string out;
    for (const Class& c : g.classes) {
        out += "class " + c.qualified + " " + c.name;
        if (c.annotation) out += " @" + *c.annotation;
        std::vector<std::string> targets;
        // The checks here cover every relation, so expected strings only need to list the targets;
        // a relation from another class or of another kind fails the test right here.
        for (const Relation& r : c.relations) {
            EXPECT_EQ(r.from, c.qualified);
            EXPECT_EQ(r.kind, RelationKind::Inherits);
            targets.push_back(r.to);
        }
        if (!targets.empty()) out += " <- " + join(targets);
        out += "\n";
        // Every class and member that comes from one parsed file must be Python and Unchanged;
        // checking this inside dump keeps these fields out of every expected string.
        EXPECT_EQ(c.lang, Language::Python);
        EXPECT_EQ(c.change, Change::Unchanged);
        for (const Member& m : c.members) {
            out += "  " + row(m) + "\n";
            EXPECT_EQ(m.change, Change::Unchanged);
        }
    }
    // Imports follow all classes, in graph order; the expectations show source order with
    // duplicates kept, such as "import os" appearing twice.
    for (const Import& i : g.imports) out += "import " + i.module + " from " + i.from + "\n";
    return out;
}

// If parsing fails, a non-fatal failure is recorded and an empty graph is returned, so the caller
// compares against "" and the test goes on without reading an empty Result.
CodeGraph parse_one(const std::string& path, const std::string& source) {
    Result<CodeGraph> g = parse::parse_file(path, source);
    EXPECT_TRUE(g.has_value());
    return g ? std::move(*g) : CodeGraph{};
}

// Fixtures live under the python directory of the folder that the KESTRO_TEST_DATA macro names.
std::string fixture(const std::string& name) {
    return read_file(fs::path(KESTRO_TEST_DATA) / "python" / name);
}

}  // namespace

// The path shop/models.py gives the module shop.models, which prefixes every qualified name;
// module-level functions and constants collect in a class named after the last part of the path
// with the @module annotation. Brackets in types print as ~, so list[Item] reads list~Item~.
TEST(Python, ShopModels) {
    CodeGraph g = parse_one("shop/models.py", fixture("shop/models.py"));
    EXPECT_EQ(dump(g),
              "class shop.models.Priced Priced @interface\n"
              "  price|+||float|[float]|[]|M\n"
              "class shop.models.Color Color @enumeration <- str\n"
              "  RED|+||(none)|[]|[]|\n"
              "class shop.models.Item.Meta Item.Meta\n"
              "  ordering|+||(none)|[]|[]|\n"
              "class shop.models.Item Item @dataclass <- Entity, Generic\n"
              "  name|+|str|(none)|[str]|[]|\n"
              "  qty|+|int|(none)|[int]|[]|\n"
              "  total|+|rate: float|Decimal|[float, Decimal]|[rate]|MA\n"
              "class shop.models models @module\n"
              "  MAX_ITEMS|+|int|(none)|[]|[]|\n"
              "  load|+|path: str|list~Item~|[str, list~Item~]|[path]|M\n"
              "import os from shop/models.py\n"
              "import json from shop/models.py\n"
              "import .base from shop/models.py\n"
              "import .cart from shop/models.py\n");
    // The nested Item.Meta and the module class carry the module taken from the path too, not a
    // module of their own.
    for (const Class& c : g.classes) EXPECT_EQ(c.module, "shop.models");
}

// The fixture shows that a name can appear both as a field and as a method (total), and that
// leading underscores set the visibility: _log is # and __cache is -.
TEST(Python, AccountMembers) {
    CodeGraph g = parse_one("bank/account.py", fixture("bank/account.py"));
    EXPECT_EQ(dump(g),
              "class bank.account.Account Account @abstract <- Base\n"
              "  rate|+|float|(none)|[float]|[]|\n"
              "  kind|+||(none)|[]|[]|\n"
              "  owner|+||(none)|[]|[]|\n"
              "  balance|+|Decimal|(none)|[Decimal]|[]|\n"
              "  _log|#||(none)|[]|[]|\n"
              "  __cache|-||(none)|[]|[]|\n"
              "  total|+|Decimal|(none)|[Decimal]|[]|\n"
              "  total|+|value|(none)|[]|[value]|M\n"
              "  parse|+|text: str, *parts, sep: str, **opts|Account|[str, str, Account]|"
              "[text, *parts, sep, **opts]|MS\n"
              "  create|+|a, b, c|None|[None]|[a, b, c]|MS\n"
              "  close|+||bool|[bool]|[]|MA\n"
              "  _audit|#|rate|(none)|[]|[rate]|M\n");
}

// An empty expected string means that nothing at all was recognised in the source.
struct Case {
    const char* what;
    const char* source;
    const char* expected;  // dump of the graph of m.py
};

// Every case parses under m.py, so the module is "m" and qualified names start "m."; the case
// label is attached to any mismatch.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(dump(parse_one("m.py", c.source)), c.expected) << c.what;
}

// In the expectations, nested classes come before the classes that hold them, the module class
// comes after the classes, and only the first branch of an if or the body of a try is searched for
// declarations.
TEST(Python, Declarations) {
    run_cases({
        {"future import only", "from __future__ import annotations\n", ""},
        {"only the if consequence is walked",
         "if TYPE_CHECKING:\n    import a\n    class A: pass\nelif X:\n    import b\n"
         "    class B: pass\nelse:\n    import c\n    class C: pass\n",
         "class m.A A\nimport a from m.py\n"},
        {"try body only",
         "try:\n    import a\n    class A: pass\nexcept E:\n    class B: pass\n"
         "else:\n    class C: pass\nfinally:\n    class D: pass\n",
         "class m.A A\nimport a from m.py\n"},
        {"loops and with are not entered",
         "with x:\n    class A: pass\nfor i in x:\n    class B: pass\n"
         "while x:\n    class C: pass\n",
         ""},
        {"last special base decides", "class A(ABC, Protocol): pass\nclass B(Protocol, ABC): pass\n",
         "class m.A A @interface\nclass m.B B @abstract\n"},
        {"enum with a mixin", "class Color(str, Enum): pass\n",
         "class m.Color Color @enumeration <- str\n"},
        {"dotted generic base, metaclass ignored", "class M(pkg.Base[T], metaclass=ABCMeta): pass\n",
         "class m.M M <- Base\n"},
        {"object is no base", "class P(object): pass\n", "class m.P P\n"},
        {"special bases", "class A(abc.ABCMeta, x.IntFlag): pass\nclass B(StrEnum, Flag, IntEnum): pass\n",
         "class m.A A @enumeration\nclass m.B B @enumeration\n"},
        {"decorators",
         "@dataclass\nclass E(Enum): pass\n"
         "@runtime_checkable\n@dataclass\nclass F: pass\n"
         "@typing.runtime_checkable\nclass G: pass\n"
         "@my_dataclass(slots=True)\nclass H: pass\n",
         "class m.E E @enumeration\nclass m.F F @dataclass\nclass m.G G @interface\n"
         "class m.H H @dataclass\n"},
        {"abstract from a member, not from an abstract property",
         "class A:\n    @abc.abstractmethod\n    def run(self): ...\n"
         "class B:\n    @property\n    @abstractmethod\n    def size(self) -> int: ...\n",
         "class m.A A @abstract\n  run|+||(none)|[]|[]|MA\n"
         "class m.B B\n  size|+|int|(none)|[int]|[]|\n"},
        {"nested classes come before their owners",
         "class Outer:\n    class Inner:\n        class Deep: pass\n",
         "class m.Outer.Inner.Deep Outer.Inner.Deep\nclass m.Outer.Inner Outer.Inner\n"
         "class m.Outer Outer\n"},
        {"nested under if, decorated, and imports in a class body",
         "class A:\n    import os\n    if X:\n        @dataclass\n        class B: pass\n"
         "    try:\n        class C(A): pass\n    except E: pass\n",
         "class m.A.B A.B @dataclass\nclass m.A.C A.C <- A\nclass m.A A\nimport os from m.py\n"},
        {"class inside a function, method under if",
         "def f():\n    class Local: pass\nclass A:\n    if X:\n        def g(self): pass\n"
         "        y = 1\n",
         "class m.A A\nclass m m @module\n  f|+||(none)|[]|[]|M\n"},
        {"functions and constants in class bodies are not module members",
         "class A:\n    X = 1\n    def run(self): pass\n", "class m.A A\n  X|+||(none)|[]|[]|\n"
         "  run|+||(none)|[]|[]|M\n"},
        {"module functions and constants",
         "def _reset(): pass\ndef __getattr__(name): pass\nVERSION = '1.0'\nMAX: int = 5\n"
         "T = TypeVar('T')\nX1 = 2\n_1 = 2\n__ALL__ = []\na.B = 1\nA, B = 1, 2\nA[0] = 1\n"
         "lower = 1\nÄB = 1\nX1 = 3\nif Y:\n    Z = 1\ntry:\n    W = 1\nexcept E:\n    V = 1\n",
         "class m m @module\n  MAX|+|int|(none)|[]|[]|\n  T|+||(none)|[]|[]|\n"
         "  VERSION|+||(none)|[]|[]|\n  W|+||(none)|[]|[]|\n  X1|+||(none)|[]|[]|\n"
         "  X1|+||(none)|[]|[]|\n  Z|+||(none)|[]|[]|\n"},
        {"imports", "import a.b.c as d\nimport os, json as js\nfrom . import util\n"
         "from ..pkg.mod import x\nimport os\n",
         "import a.b.c from m.py\nimport os from m.py\nimport json from m.py\nimport . from m.py\n"
         "import ..pkg.mod from m.py\nimport os from m.py\n"},
        {"a syntax error in one function spares the rest",
         "import os\nclass A:\n    def f(self):\n        return ) +\n"
         "class B(A):\n    y: int\n",
         "class m.A A\n  f|+||(none)|[]|[]|M\nclass m.B B <- A\n  y|+|int|(none)|[int]|[]|\n"
         "import os from m.py\n"},
    });
}

// Members shows how parameters, decorators, self attributes and duplicate names become member
// rows; methods are never merged, while a property or attribute is dropped when a field of that
// name already exists.
TEST(Python, Members) {
    run_cases({
        {"separators dropped", "class A:\n    def f(self, a, /, b, *, c): pass\n",
         "class m.A A\n  f|+|a, b, c|(none)|[]|[a, b, c]|M\n"},
        {"classmethod with defaults and splats",
         "class A:\n    @classmethod\n    def g(cls, x=1, y: int = 2, *rest, **opts) -> None: pass\n",
         "class m.A A\n  g|+|x, y: int, *rest, **opts|None|[int, None]|[x, y, *rest, **opts]|MS\n"},
        {"typed splats are dropped", "class A:\n    def h(self, *args: int, **kw: str) -> bool: pass\n",
         "class m.A A\n  h|+||bool|[bool]|[]|M\n"},
        {"return type cleaned", "class A:\n    def k(self) -> Optional[Dict[str, int]]: pass\n",
         "class m.A A\n  k|+||Optional~Dict~str, int~~|[Optional~Dict~str, int~~]|[]|M\n"},
        {"typed self and cls dropped, *self kept",
         "class A:\n    def f(x, self: A, *self, cls=1): pass\n",
         "class m.A A\n  f|+|x, *self|(none)|[]|[x, *self]|M\n"},
        {"property and its setter",
         "class A:\n    @property\n    def size(self) -> int: ...\n    @size.setter\n"
         "    def size(self, value): ...\n    @functools.cached_property\n    def bare(self): ...\n",
         "class m.A A\n  size|+|int|(none)|[int]|[]|\n  size|+|value|(none)|[]|[value]|M\n"
         "  bare|+||(none)|[]|[]|\n"},
        {"property over an existing field adds nothing",
         "class A:\n    size: int\n    @property\n    def size(self) -> str: ...\n",
         "class m.A A\n  size|+|int|(none)|[int]|[]|\n"},
        {"abstractproperty is a field, not abstract; property.setter is a method",
         "class A:\n    @abc.abstractproperty\n    def p(self): ...\n    @property.setter\n"
         "    def q(self, v): ...\n",
         "class m.A A\n  p|+||(none)|[]|[]|\n  q|+|v|(none)|[]|[v]|M\n"},
        {"static and abstract tests",
         "class A:\n    @builtins.staticmethod\n    def s(): ...\n    @abstractmethod_hook\n"
         "    def t(self): ...\n",
         "class m.A A @abstract\n  s|+||(none)|[]|[]|MS\n  t|+||(none)|[]|[]|MA\n"},
        {"visibility and dunders",
         "class A:\n    def __init__(self): pass\n    def __repr__(self): pass\n"
         "    def __sign(self): pass\n    def _touch(self): pass\n    def _(self): pass\n",
         "class m.A A\n  __sign|-||(none)|[]|[]|M\n  _touch|#||(none)|[]|[]|M\n"
         "  _|#||(none)|[]|[]|M\n"},
        {"self attributes",
         "class A:\n    def __init__(self):\n        self.x: int = 0\n        self.x = None\n"
         "        def inner():\n            self.q = 1\n        class K:\n            self.k = 1\n"
         "        if a:\n            pass\n        else:\n            self.w = 1\n"
         "        self.a = self.b = 0\n        self.n += 1\n        cls.c = 1\n"
         "        other.o = 1\n        self.d.e = 1\n        for i in x:\n"
         "            with y:\n                self.deep: str = f(self.z)\n"
         "        self.t: T\n",
         "class m.A A\n  x|+|int|(none)|[int]|[]|\n  w|+||(none)|[]|[]|\n"
         "  a|+||(none)|[]|[]|\n  b|+||(none)|[]|[]|\n  deep|+|str|(none)|[str]|[]|\n"
         "  t|+|T|(none)|[T]|[]|\n"},
        {"post_init attributes, and a later class field loses",
         "@dataclass\nclass A:\n    def __post_init__(self):\n        self.x = 1\n    x: int = 0\n",
         "class m.A A @dataclass\n  x|+||(none)|[]|[]|\n"},
        {"methods never de-duplicated",
         "class A:\n    x: int\n    def x(self): ...\n    @overload\n    def f(self, a: int): ...\n"
         "    @overload\n    def f(self, a: str): ...\n    def f(self, a): ...\n",
         "class m.A A\n  x|+|int|(none)|[int]|[]|\n  x|+||(none)|[]|[]|M\n"
         "  f|+|a: int|(none)|[int]|[a]|M\n  f|+|a: str|(none)|[str]|[a]|M\n"
         "  f|+|a|(none)|[]|[a]|M\n"},
        {"class-level assignments",
         "class A:\n    a, b = 1, 2\n    c = d = 0\n    e: int\n    self.f = 1\n    g[0] = 1\n"
         "    h += 1\n    __slots__ = ()\n    'doc'\n",
         "class m.A A\n  c|+||(none)|[]|[]|\n  e|+|int|(none)|[int]|[]|\n"},
        {"module property becomes a field",
         "@property\ndef size() -> int: ...\n@staticmethod\ndef run(x: 'A'): ...\n",
         "class m m @module\n  run|+|x: A|(none)|[A]|[x]|MS\n  size|+|int|(none)|[int]|[]|\n"},
        {"module property under a constant of the same name",
         "SIZE = 1\n@property\ndef SIZE() -> int: ...\n",
         "class m m @module\n  SIZE|+||(none)|[]|[]|\n"},
    });
}

// A comment or a line continuation between the parts of a construct is never
// part of what it declares.
TEST(Python, ExtrasAreNotContent) {
    // Each case puts a comment or a backslash continuation inside a base list, after @, among
    // parameters or in a class body, and expects exactly the same row as without it.
    run_cases({
        {"comment in a base list", "class A(B,  # legacy\n        C):\n    pass\n",
         "class m.A A <- B, C\n"},
        {"comment before the first base", "class A(  # bases\n    B):\n    pass\n",
         "class m.A A <- B\n"},
        {"line continuation in a base list", "class A(B, \\\n        C): pass\n",
         "class m.A A <- B, C\n"},
        {"line continuation after @", "@\\\ndataclass\nclass A: pass\n",
         "class m.A A @dataclass\n"},
        {"comments among parameters",
         "def f(a,  # first\n      * # splat\n      args, **  # rest\n      kw): pass\n",
         "class m m @module\n  f|+|a, *args, **kw|(none)|[]|[a, *args, **kw]|M\n"},
        {"comment in a class body", "class A:\n    # note\n    x = 1  # why\n", 
         "class m.A A\n  x|+||(none)|[]|[]|\n"},
    });
}

// Bases are named, and special bases recognised, from the whole cleaned
// text; shown type texts keep the cut.
TEST(Python, BaseNamesBeforeTheCut) {
    // Base names and special bases are still recognised in full; only the shown annotation text is
    // cut, and it ends with U+2026, the ellipsis, both in the detail and in the type refs.
    run_cases({
        {"long dotted base",
         "class ContentType: pass\nclass Tag(django.contrib.contenttypes.models.ContentType): pass\n",
         "class m.ContentType ContentType\nclass m.Tag Tag <- ContentType\n"},
        {"long dotted special base",
         "class Color(my_company_shared_library.enumerations.IntEnum): pass\n",
         "class m.Color Color @enumeration\n"},
        {"long annotation stays cut",
         "class A:\n    x: my_company_shared_library.enumerations.IntEnum\n",
         "class m.A A\n  x|+|my_company_shared_library.enumerations.\u2026|(none)|"
         "[my_company_shared_library.enumerations.\u2026]|[]|\n"},
    });
}

// A base written as a call is named by the function it calls.
TEST(Python, CallBases) {
    // The base takes the name of the function it calls, found from the outermost call inwards:
    // f(a)(b) gives f, while a.b(x[0]).c(y) gives c because the last call is .c(y).
    run_cases({
        {"namedtuple", "class URL(namedtuple(\"URL\", [\"scheme\", \"netloc\"])): pass\n",
         "class m.URL URL <- namedtuple\n"},
        {"with_metaclass", "class E(six.with_metaclass(EventMeta, object)): pass\n",
         "class m.E E <- with_metaclass\n"},
        {"method of a class", "class M(BaseManager.from_queryset(QuerySet)): pass\n",
         "class m.M M <- from_queryset\n"},
        {"call of a call", "class F(f(a)(b)): pass\n", "class m.F F <- f\n"},
        {"attribute of a call result", "class D(a.b(x[0]).c(y)): pass\n", "class m.D D <- c\n"},
        {"calls beside plain bases", "class G(Base, mixin(A, B), metaclass=Meta): pass\n",
         "class m.G G <- Base, mixin\n"},
    });
}

// Comments inside an annotation are not part of its text.
TEST(Python, CommentsInsideTypes) {
    // The "module constant" case shows that a module constant keeps its cleaned type as detail but
    // lists no type refs, matching MAX_ITEMS in the shop fixture.
    run_cases({
        {"class field", "class A:\n    x: Dict[str,  # key\n     Item] = {}\n",
         "class m.A A\n  x|+|Dict~str, Item~|(none)|[Dict~str, Item~]|[]|\n"},
        {"parameter and return",
         "class A:\n    def f(self, a: Union[int,  # items\n        str]) -> Dict[str,  # k\n"
         "        int]: ...\n",
         "class m.A A\n  f|+|a: Union~int, str~|Dict~str, int~|[Union~int, str~, Dict~str, int~]|[a]|M\n"},
        {"self attribute", "class A:\n    def __init__(self):\n        self.y: Tuple[int,  # n\n"
         "            str] = (1, '')\n",
         "class m.A A\n  y|+|Tuple~int, str~|(none)|[Tuple~int, str~]|[]|\n"},
        {"module constant", "X: Dict[str,  # k\n   int] = {}\n",
         "class m m @module\n  X|+|Dict~str, int~|(none)|[]|[]|\n"},
    });
}

namespace {

// Runs f on a thread with a small stack: the collectors must not need stack
// in proportion to the nesting of the source.
void on_small_stack(const std::function<void()>& f) {
    // 512 << 10 is 524288 bytes, a 512 KiB stack, so parsing deeply nested input fails here if the
    // collectors recurse once per nesting level.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 << 10);
    pthread_t thread;
    // A lambda with no captures converts to the plain function pointer that pthread_create needs;
    // it casts the void* back to the std::function it was given and calls it.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The const_cast only fits the void* parameter, since the thread just calls f; f outlives the
    // thread because pthread_join below waits for it to finish.
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Makes n spaces, so a line built with indent(i) sits at nesting depth i.
std::string indent(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

}  // namespace

TEST(Python, BadInput) {
    struct BadCase {
        const char* what;
        std::function<std::string()> source;
        std::function<void(const CodeGraph&)> check;
    };
    // Finds a class by its qualified name with a linear search, enough for checks that only need
    // one class to have survived bad input.
    auto has_class = [](const CodeGraph& g, const std::string& qualified) {
        for (const Class& c : g.classes)
            if (c.qualified == qualified) return true;
        return false;
    };
    const std::vector<BadCase> cases = {
        {"NUL bytes",
         [] {
             // The length is passed explicitly because the literal holds NUL bytes, and building
             // the string from a bare char pointer would stop at the first one.
             return std::string("\0class A:\n    x\0 = 1\n\0\0\0class B(A): pass\nimport os\0\n", 43);
         },
         [&](const CodeGraph& g) { EXPECT_TRUE(has_class(g, "m.B")); }},
        {"malformed UTF-8",
         [] { return std::string("class A:\n    x: \xff\xfe\xc3 = 1\n    y: \xe2\x80 = 2\n"); },
         [&](const CodeGraph& g) { EXPECT_TRUE(has_class(g, "m.A")); }},
        {"a 20 MB line",
         [] { return "X = '" + std::string(20u << 20, 'a') + "'\n"; },
         [](const CodeGraph& g) {
             // 20u << 20 is 20971520 bytes of 'a' in a single string literal; the result must
             // still be just the module class with the one constant X.
             ASSERT_EQ(g.classes.size(), 1u);
             EXPECT_EQ(g.classes[0].members.size(), 1u);
         }},
        {"a hundred thousand statements on one line",
         [] {
             std::string s;
             // "A=1;" repeated 100000 times with no newline is one line of 100000 statements; each
             // one is a separate module constant, and none are merged even though they share the
             // name A.
             for (int i = 0; i < 100000; ++i) s += "A=1;";
             return s;
         },
         [](const CodeGraph& g) {
             ASSERT_EQ(g.classes.size(), 1u);
             EXPECT_EQ(g.classes[0].members.size(), 100000u);
         }},
        {"5000 nested ifs, one blank deeper each",
         [] {
             std::string s;
             // Line i has i spaces, so the ifs nest 5000 deep and Deep sits at column 5000; only
             // After, back at column 0, has to be found.
             for (int i = 0; i < 5000; ++i) s += indent(i) + "if x:\n";
             return s + indent(5000) + "class Deep: pass\nclass After: pass\n";
         },
         [&](const CodeGraph& g) { EXPECT_TRUE(has_class(g, "m.After")); }},
        {"3000 nested classes",
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i) s += indent(i) + "class C" + std::to_string(i) + ":\n";
             return s + indent(3000) + "pass\n";
         },
         [](const CodeGraph& g) {
             // Past some hundred levels the grammar loses track of the
             // indentation; what it does recognise must be well-formed.
             ASSERT_FALSE(g.classes.empty());
             // Whatever classes are recognised, name must hold the full dotted scope, so qualified
             // is always "m." followed by name.
             for (const Class& c : g.classes) EXPECT_EQ(c.qualified, "m." + c.name);
         }},
        {"400 nested classes, all recognised, innermost first",
         [] {
             std::string s;
             // At 400 levels every class must be found; the innermost comes first with the dotted
             // name C0.C1...C399 and owns the one field x, and C0 comes last.
             for (int i = 0; i < 400; ++i) s += indent(i) + "class C" + std::to_string(i) + ":\n";
             return s + indent(400) + "x: int\n";
         },
         [](const CodeGraph& g) {
             ASSERT_EQ(g.classes.size(), 400u);
             std::string name = "C0";
             for (int i = 1; i < 400; ++i) name += ".C" + std::to_string(i);
             EXPECT_EQ(g.classes.front().name, name);
             ASSERT_EQ(g.classes.front().members.size(), 1u);
             EXPECT_EQ(g.classes.back().name, "C0");
         }},
        {"deep nesting in __init__",
         [] {
             // The self.deep assignment sits under 400 nested ifs; then one chained assignment of
             // 100000 self targets ends in a value wrapped in 100000 parentheses.
             std::string s = "class A:\n    def __init__(self):\n";
             for (int i = 0; i < 400; ++i) s += indent(8 + i) + "if x:\n";
             s += indent(408) + "self.deep = 1\n        self.x = ";
             for (int i = 0; i < 100000; ++i) s += "self.a" + std::to_string(i) + " = ";
             return s + std::string(100000, '(') + "1" + std::string(100000, ')') + "\n";
         },
         [](const CodeGraph& g) {
             ASSERT_EQ(g.classes.size(), 1u);
             const std::vector<Member>& m = g.classes[0].members;
             // 1 for deep, plus 1 for x, plus 100000 for a0 to a99999 gives 100002; the order is
             // statement order, then left to right along the chain.
             ASSERT_EQ(m.size(), 100002u);
             EXPECT_EQ(m[0].name, "deep");
             EXPECT_EQ(m[1].name, "x");
             EXPECT_EQ(m[2].name, "a0");
             EXPECT_EQ(m.back().name, "a99999");
         }},
        {"a string deep inside more than 510 indentation levels",
         [] {
             std::string s;
             for (int i = 0; i < 600; ++i) s += indent(i) + "if x:\n";
             // The check is empty: the case passes if the parse returns a graph without
             // overflowing the small stack while handling the triple-quoted string and the
             // f-string at depth 600.
             return s + indent(600) + "y = \"\"\"a\nb\n\"\"\"\n" + indent(600) + "z = f'{a}'\n";
         },
         [](const CodeGraph&) {}},
        {"a syntax error on every line",
         [] {
             std::string s;
             // 250 blocks of broken lines come first, then 2000 functions in Python 2 syntax; the
             // class after all of them must still be recognised.
             for (int i = 0; i < 250; ++i) s += "class (:\n def )\n@@@ ]]] import\nfrom . import\n";
             // Python 2, as legacy trees still hold it.
             for (int i = 0; i < 2000; ++i)
                 s += "def f" + std::to_string(i) + "(x):\n    print 'hi', x\n    try:\n"
                      "        exec 'a = 1'\n    except Exception, e:\n        print `e`\n";
             return s + "class Last(Base):\n    x = 1\n";
         },
         [&](const CodeGraph& g) { EXPECT_TRUE(has_class(g, "m.Last")); }},
    };
    // SCOPED_TRACE labels any failure with the case name; the source is built on this thread, and
    // only the parse and the check run on the small stack.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = c.source();
        on_small_stack([&] {
            Result<CodeGraph> g = parse::parse_file("m.py", source);
            // A fatal assertion inside the lambda only leaves the lambda, so the loop goes on to
            // the next case.
            ASSERT_TRUE(g.has_value()) << g.error().to_string();
            c.check(*g);
        });
    }
}

// Error recovery over thousands of broken lines can take tree-sitter hours; the
// parse gives up within its allowance and the file fails.
TEST(Python, HopelessParseGivesUp) {
    // Each line is 15 bytes, so the loop stops after 27307 lines at 409605 bytes, just past the
    // 400u << 10 = 409600 bound.
    std::string source;
    while (source.size() < (400u << 10)) source += "@@@ ]]] import\n";
    auto start = std::chrono::steady_clock::now();
    // Goes through parse_files, and the expected error names both the file and the time allowance
    // that ran out.
    Result<CodeGraph> g = parse::parse_files({{"gen/broken.py", source}});
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().to_string(),
              "tree-sitter failed to parse python source: gen/broken.py: gave up after 14 s");
    // The wall-clock bound is kept loose on purpose, because the allowance is measured in CPU
    // time, not wall time.
    EXPECT_LT(seconds, 300);  // 14 s of CPU time, on a machine that may be busy
}

namespace {

// Every field of the graph, in order.
std::string full_dump(const CodeGraph& g) {
    // Unlike dump, full_dump prints the module, language, change and relation kind as text,
    // separated by tabs, and checks nothing itself, so it can compare whole graphs that came from
    // any number of files.
    std::string out;
    for (const Class& c : g.classes) {
        out += c.name + "\t" + c.qualified + "\t" + c.module + "\t" +
               (c.annotation ? "@" + *c.annotation : "-") + "\t" +
               std::string(language_text(c.lang)) + "\t" + std::string(change_text(c.change)) + "\n";
        for (const Relation& r : c.relations)
            out += " rel " + r.from + "\t" + r.to + "\t" + std::string(relation_kind_text(r.kind)) + "\n";
        for (const Member& m : c.members)
            out += " " + row(m) + "\t" + std::string(change_text(m.change)) + "\n";
    }
    for (const Import& i : g.imports)
        out += "import " + i.from + "\t" + i.module + "\t" + std::string(language_text(i.lang)) + "\n";
    return out;
}

std::string stdlib_dir() {
    // Asks the system python3 for its standard library directory; if the process cannot be started
    // the result is empty, and the test's assertion then fails.
    FILE* p = popen("/usr/bin/python3 -c \"import sysconfig;print(sysconfig.get_paths()['stdlib'])\"", "r");
    if (!p) return {};
    char buf[4096];
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

// The pool's size is fixed for the process, so the one-worker result is the
// files parsed one after another on this thread, merged in file-set order.
TEST(Python, StdlibGraphDoesNotDependOnWorkers) {
    std::string root = stdlib_dir();
    ASSERT_TRUE(!root.empty() && fs::is_directory(root)) << "Debian's python3 is missing";
    FileSet files;
    // Collects every regular .py file under the root, keyed by its path relative to the root with
    // '/' separators.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
        files.push_back({fs::relative(entry.path(), root).generic_string(), read_file(entry.path())});
    }
    // Sorting by relative path fixes the order of the file set whatever order the directory walk
    // used, so the sequential baseline and parse_files see the same order.
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.relative_path < b.relative_path; });
    // The minimum counts here and for classes below make sure a broken or nearly empty standard
    // library cannot pass by comparing two tiny graphs.
    ASSERT_GT(files.size(), 600u);

    CodeGraph sequential;
    for (const FileEntry& f : files) {
        Result<CodeGraph> g = parse::parse_file(f.relative_path, f.contents);
        ASSERT_TRUE(g.has_value()) << f.relative_path;
        // Each file's graph is merged in order and the result normalized once at the end; its
        // full_dump is the text that every parse_files run must match.
        sequential.merge(std::move(*g));
    }
    sequential.normalize();
    std::string expected = full_dump(sequential);
    EXPECT_GT(sequential.classes.size(), 2000u);

    for (int run = 0; run < 2; ++run) {
        Result<CodeGraph> parallel = parse::parse_files(files);
        ASSERT_TRUE(parallel.has_value());
        // Comparing inside EXPECT_TRUE avoids printing two dumps with thousands of lines on a
        // mismatch; running twice helps catch results that change from run to run.
        EXPECT_TRUE(full_dump(*parallel) == expected) << "run " << run;
    }
}

namespace {

Result<CodeGraph> fail_two(std::string_view path, std::string_view source) {
    // Exactly two of the hundred files fail; every other file goes to the real parser.
    if (path == "f13.py" || path == "f57.py") return fail("cannot parse " + std::string(path));
    return parse::parse_file(path, source);
}

}  // namespace

TEST(Python, OneOfTwoFailuresIsReported) {
    FileSet files;
    for (int i = 0; i < 100; ++i)
        files.push_back({"f" + std::to_string(i) + ".py", "class C" + std::to_string(i) + ": pass\n"});
    // Which of the two failures gets reported may differ between runs, so each of 20 runs accepts
    // either message, but never a success or any other error.
    for (int run = 0; run < 20; ++run) {
        Result<CodeGraph> g = parse::detail::parse_files_with(files, fail_two);
        ASSERT_FALSE(g.has_value());
        std::string message = g.error().to_string();
        EXPECT_TRUE(message == "cannot parse f13.py" || message == "cannot parse f57.py") << message;
    }
    // The same files with the real parser all succeed and give one class per file, which shows the
    // failures above came only from fail_two.
    Result<CodeGraph> ok = parse::detail::parse_files_with(files, parse::parse_file);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->classes.size(), 100u);
}
