#include "classes.hpp"
namespace velmora::py {
bool add_limit_sets(PyObject*) { return true; }
bool add_limit_set_loader(PyObject*) { return true; }
}
