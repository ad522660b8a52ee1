"""Generics in member rows, in the real browser (tests/mermaid/render.mjs):
every row shows its type as the source writes it, each bracket where it
stands (the model writes '<', '>', '[' and ']' alike as '~', so all show as
'<' and '>'), with its static or abstract mark; in class bodies, change-
highlighted rows and curated members. Rows that Mermaid already read right
are written as they always were."""
import json

import pytest

import kestro_cli._core as core
from test_browser import parse_all, render_all, write_tree
from test_browser_text import check_all

# (member source, row shown, mark, the row as written where Mermaid's own
# reading already showed it right, else None)
TS_MEMBERS = [
    ("merge(a: Map<string, number>, b: Map<string, number>): void {}",
     "+merge(a: Map<string, number>, b: Map<string, number>) : void", "method", None),
    ("nest: Array<Map<K, V>>;", "+nest : Array<Map<K, V>>", "field", None),
    ("rec: Record<string, Array<number>>;", "+rec : Record<string, Array<number>>", "field", None),
    # Cut at 40 characters.
    ("paths: Map<NodeIndex, Map<NodeIndex, Array<NodeIndex>>>;",
     "+paths : Map<NodeIndex, Map<NodeIndex, Array<Nod…", "field", None),
    ("walk(from: Map<NodeIndex, Map<NodeIndex, Array<NodeIndex>>>, to: Set<NodeIndex>): "
     "Map<NodeIndex, Map<NodeIndex, Array<NodeIndex>>> { return m; }",
     "+walk(from: Map<NodeIndex, Map<NodeIndex, Array<Nod…, to: Set<NodeIndex>) : "
     "Map<NodeIndex, Map<NodeIndex, Array<Nod…", "method", None),
    ("pair(a: Promise<T>, b: Set<U>): Map<K, Array<V>> { return m; }",
     "+pair(a: Promise<T>, b: Set<U>) : Map<K, Array<V>>", "method", None),
    ("tup: [Map<K, V>, string];", "+tup : <Map<K, V>, string>", "field", None),
    ("sig2: <A>(x: B<C>) => D;", "+sig2 : <A>x: B<C> => D", "field", None),
    ("static cache: Map<K, Array<V>>;", "+cache : Map<K, Array<V>>", "field static", None),
    ("static of(m: Map<K, V>, n: Map<K, V>): Set<T> { return s; }",
     "+of(m: Map<K, V>, n: Map<K, V>) : Set<T>", "method static", None),
    # Conditional types over tuples, readonly tuples: the keywords tell.
    ("lay2: [C] extends [never] ? A : B;", "+lay2 : <C> extends <never> ? A : B", "field", None),
    ("pick(a: [A] extends [B] ? X : Y, b: Map<K, V>): void {}",
     "+pick(a: <A> extends <B> ? X : Y, b: Map<K, V>) : void", "method", None),
    ("quantiles: ReadonlyArray<readonly [number, number, number]>;",
     "+quantiles : ReadonlyArray<readonly <number, number,…", "field", None),
    # What the text cannot tell shows as '~', never as a bracket the wrong way.
    ("map: MutableHashMap.MutableHashMap<K, Entry<K, V>>;", "+map : MutableHashMap.MutableHashMap<K, Entry~…",
     "field", None),
    ("finalizers: Map<{}, (exit: Exit<any, any>) => Effect<void>>;",
     "+finalizers : Map~, exit: Exit~any, any~ => Effect~vo…", "field", None),
    ("op: \"=\" | \"<\" | \"<=\" | \">\" | \">=\";", "+op : = | < | ~= | ~ | >=", "field", None),
    # A generic function type after "extends ", cut inside its parameters.
    ("x: SomeLongInputType extends <T>(callbackValue: T) => void ? A : B;",
     "+x : SomeLongInputType extends <T>callbackVa…", "field", "+x : SomeLongInputType extends ~T~callbackVa…"),
    # Read right by Mermaid already.
    ("flat: Map<K, V>;", "+flat : Map<K, V>", "field", "+flat : Map~K, V~"),
    ("two(a: Promise<T>, b: Set<U>): void {}", "+two(a: Promise<T>, b: Set<U>) : void", "method",
     "+two(a: Promise~T~, b: Set~U~) void"),
    ("chain: Array<Array<number>>;", "+chain : Array<Array<number>>", "field", "+chain : Array~Array~number~~"),
    ("idx: Foo[\"bar\"];", "+idx : Foo<bar>", "field", "+idx : Foo~bar~"),
    ("sig: <A>(ref: X) => A;", "+sig : <A>ref: X => A", "field", "+sig : ~A~ref: X => A"),
    ("fmt: Map<\n    string,\n    number\n  >;", "+fmt : Map< string, number >", "field",
     "+fmt : Map~ string, number ~"),
    ("static plain: Map<K, V>;", "+plain : Map<K, V>", "field static", "+plain : Map~K, V~$"),
]
TS_ABSTRACT = [
    ("abstract m(a: Map<K, V>, b: Set<T>): Array<Map<K, V>>;",
     "+m(a: Map<K, V>, b: Set<T>) : Array<Map<K, V>>", "method abstract", None),
]
PY_MEMBERS = [
    ("d: dict[str, dict[str, int]]", "+d : dict<str, dict<str, int>>", "field", None),
    ("def merge(self, a: dict[str, int], b: dict[str, int]) -> None: ...",
     "+merge(a: dict<str, int>, b: dict<str, int>) : None", "method", None),
    ("def cb(self, f: Callable[[], int]) -> Callable[[int, str], bool]: ...",
     "+cb(f: Callable<[], int>) : Callable<<int, str>, bool>", "method", None),
    ("@staticmethod\n    def s(x: dict[str, list[int]]) -> list[dict[str, int]]: ...",
     "+s(x: dict<str, list<int>>) : list<dict<str, int>>", "method static", None),
    ("lits: Literal[\"<\", \">\"]", "+lits : Literal~~, ~~", "field", None),
    ("assigned: ClassVar[\n        Callable[\n            [MatchAs, AssignName], int]]",
     "+assigned : ClassVar< Callable~ ~MatchAs, AssignNam…", "field", None),
    # Cut right after an empty parameter list.
    ("kb: tuple[Queue[KeyboardEvent], Callable[[], None]]",
     "+kb : tuple<Queue<KeyboardEvent>, Callable~[]…", "field", None),
    ("l: list[int]", "+l : list<int>", "field", "+l : list~int~"),
    ("t: tuple[int, str]", "+t : tuple<int, str>", "field", "+t : tuple~int, str~"),
]
SCHEMA = 'export const S = Schema.Struct({ "~A~": Schema.String, b: Schema.Array(Schema.String) });\n'
SCHEMA_ROWS = [("+~A~ : string", "field"), ("+b : string[]", "field")]


def sources():
    ts = "export class G {\n%s\n}\nexport abstract class H {\n%s\n}\n%s" % (
        "\n".join("  " + m for m, _, _, _ in TS_MEMBERS), "\n".join("  " + m for m, _, _, _ in TS_ABSTRACT),
        SCHEMA)
    py = "from typing import Callable, ClassVar, Literal\n\nclass P:\n%s\n" % "\n".join("    " + m for m, _, _, _ in PY_MEMBERS)
    return [("g.ts", ts), ("p.py", py)]


def expected(marker=""):
    """Node label -> [(row, mark)], and the extra labels of each node."""
    rows = {"g.G": TS_MEMBERS, "g.H": TS_ABSTRACT, "p.P": PY_MEMBERS}
    out = {name + marker: [(row + marker, mark) for _, row, mark, _ in members] for name, members in rows.items()}
    out["g.S" + marker] = [(row + marker, mark) for row, mark in SCHEMA_ROWS]
    return out


STEREOTYPES = {"g.H": "«abstract»", "g.S": "«schema»"}


def nodes_of(rows, marker=""):
    return [[name] + [row for row, _ in r] + ([STEREOTYPES[name[:len(name) - len(marker)]]]
                                            if name[:len(name) - len(marker)] in STEREOTYPES else [])
            for name, r in rows.items()]


def cases(tmp_path):
    """name -> (diagram, expectations for check, {node label: [(row, mark)]})."""
    files = sources()
    plain = expected()
    added = expected(" ✚")
    out = {
        "class": (core.class_diagram_from_files(files), dict(nodes=nodes_of(plain)), plain),
        "diff": (core.class_diagram_diff([], files), dict(nodes=nodes_of(added, " ✚")), added),
    }

    # Curated members: methods by their parameter names.
    root = tmp_path / "curated"
    write_tree(root, dict(files))
    manifest = {"classes": [{"id": "G", "kind": "class", "file": "g.ts", "symbol": "G"},
                            {"id": "S", "kind": "schema", "file": "g.ts", "symbol": "S"}]}
    compact = {
        "merge": "+merge(a, b) : void", "walk": "+walk(from, to) : Map<NodeIndex, Map<NodeIndex, Array<Nod…",
        "pair": "+pair(a, b) : Map<K, Array<V>>", "of": "+of(m, n) : Set<T>", "two": "+two(a, b) : void",
        "pick": "+pick(a, b) : void",
    }
    curated_rows = {"G": [(compact[row[1:row.index("(")]] if mark.startswith("method") else row, mark)
                          for _, row, mark, _ in TS_MEMBERS],
                    "S": list(SCHEMA_ROWS)}
    out["curated"] = (core.curated_diagram_from_dir(str(root), json.dumps(manifest)),
                      dict(nodes=[["G", "«class»"] + [r for r, _ in curated_rows["G"]],
                                  ["S", "«Effect Schema struct»"] + [r for r, _ in curated_rows["S"]]]),
                      curated_rows)
    return out


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("browser_generics")
    table = cases(tmp_path)
    diagrams = {name: d for name, (d, _, _) in table.items()}
    reports = render_all(diagrams, tmp_path)
    for name, verdict in parse_all(diagrams, tmp_path).items():
        if verdict != "ok":
            reports[name] = {"error": "parser: " + verdict}
    return {name: (d, e, rows, reports[name]) for name, (d, e, rows) in table.items()}


def test_generics_show_as_the_source_writes_them(rendered):
    check_all(rendered)


def test_rows_mermaid_read_right_are_written_as_before(rendered):
    lines = {line.strip() for line in rendered["class"][0].splitlines()}
    for _, _, _, before in TS_MEMBERS + PY_MEMBERS:
        if before is not None:
            assert before in lines, before
