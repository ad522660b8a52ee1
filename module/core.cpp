// The extension module kestro_cli._core.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int exec_module(PyObject* module) {
    PyObject* all = PyList_New(0);
    if (!all) return -1;
    if (PyModule_AddObject(module, "__all__", all) < 0) {
        Py_DECREF(all);
        return -1;
    }
    PyObject* name = PyUnicode_FromString("__version__");
    if (!name) return -1;
    int rc = PyList_Append(all, name);
    Py_DECREF(name);
    if (rc < 0) return -1;
    return PyModule_AddStringConstant(module, "__version__", "0.4.0");
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)}, {0, nullptr}};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core(void) {
    return PyModuleDef_Init(&definition);
}
