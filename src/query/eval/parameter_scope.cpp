/*
 * Gives each thread its own parameter cell, empty until a scope fills it.
 */
#include "query/eval/parameter_scope.h"

namespace kestravel {

thread_local const PropertyMap* QUERY_PARAMETERS = nullptr;

}  // namespace kestravel
