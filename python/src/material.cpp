#include "classes.hpp"
namespace velmora::py {
bool add_material(PyObject*) { return true; }
MaterialBorrow::~MaterialBorrow() = default;
}
