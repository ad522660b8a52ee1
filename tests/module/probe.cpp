// A test-only extension module whose functions go wrong on purpose, to show
// that the binder turns internal faults into the panic exception instead of
// crashing the interpreter.
#include <stdexcept>

#include "binding.h"

namespace kestro::py {
namespace {

// Six functions that fail on purpose, plus an echo, are each paired with parameters and doc text
// in a table and exposed as the Python module _binding_probe. Python calls a per-index template
// thunk, which hands the fastcall arguments and the matching table row to invoke.
Outcome throws(Args&) { throw std::runtime_error("probe fault"); }
Outcome throws_other(Args&) { throw 42; }
Outcome wrong_kind(Args& args) { return args.flag("root") ? "yes" : "no"; }
Outcome unknown_name(Args& args) { return args.text("nothing"); }
Outcome bad_utf8(Args&) { return std::string("\xff\xfe"); }
Outcome echo(Args& args) { return args.text("root"); }

const Function probes[] = {
    {"throws", {required("root", Kind::Text)}, {}, "Raises a C++ exception.", throws},
    {"throws_other", {}, {}, "Throws a non-exception.", throws_other},
    {"wrong_kind", {required("root", Kind::Text)}, {}, "Reads a text as a flag.", wrong_kind},
    {"unknown_name", {required("root", Kind::Text)}, {}, "Reads an unknown name.", unknown_name},
    {"bad_utf8", {}, {}, "Returns bytes that are not UTF-8.", bad_utf8},
    {"echo", {required("root", Kind::Text)}, {}, "Returns its argument.", echo},
};

// One instantiation per index gives each method its own C entry point, since the thunk learns
// which Function to run only from I.
template <std::size_t I>
PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return invoke(probes[I], args, nargs, kwnames);
}

// Casting through a plain function pointer avoids a direct cast between unrelated function types;
// the flags make Python call entry with the fastcall-with-keywords signature.
#define PROBE(I) \
    {probes[I].name.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<I>)), \
     METH_FASTCALL | METH_KEYWORDS, nullptr}

// The all-null entry ends the table; a new probe needs both a probes row and a PROBE index here.
PyMethodDef methods[] = {PROBE(0), PROBE(1), PROBE(2), PROBE(3), PROBE(4), PROBE(5),
                         {nullptr, nullptr, 0, nullptr}};

// A size of 0 gives the module no per-module state.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_binding_probe", "", 0, methods,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace kestro::py

// Python looks this symbol up by name on import, so it is exported with default visibility.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__binding_probe(void) {
    return PyModuleDef_Init(&kestro::py::definition);
}
