// The algorithm and vector methods of KestravelClient (embedded mode only)
// and the Python forms of their results: node and component ids as int,
// scores, costs and distances as float, every call building new objects.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "client.h"

namespace py = pybind11;

namespace kestravel::python {
namespace {

using Class = py::class_<PyClient, std::shared_ptr<PyClient>>;

// The methods whose numbers are checked here (arguments.h), with the kind
// of their client errors.
constexpr Method kPageRank{"page_rank", SdkError::Kind::Algorithm};
constexpr Method kBfs{"bfs", SdkError::Kind::Algorithm};
constexpr Method kDijkstra{"dijkstra", SdkError::Kind::Algorithm};
constexpr Method kPca{"pca", SdkError::Kind::Algorithm};
// The index methods report their client errors under the Vector kind, the graph algorithms above
// under Algorithm.
constexpr Method kCreateVectorIndex{"create_vector_index", SdkError::Kind::Vector};
constexpr Method kAddVector{"add_vector", SdkError::Kind::Vector};
constexpr Method kVectorSearch{"vector_search", SdkError::Kind::Vector};

// The cast is to unsigned, so the range check in integer_argument has to come first: a negative
// number that passed it would wrap to a huge id, -1 to 18446744073709551615.
NodeId node_argument(py::handle value, Method method, const ArgumentSpec& spec) {
  return NodeId{static_cast<uint64_t>(integer_argument(value, method, spec))};
}

// The same check and cast for plain quantities. The limits come with the spec, so each caller must
// pass the one that belongs to its argument.
uint64_t count_argument(py::handle value, Method method, const ArgumentSpec& spec) {
  return static_cast<uint64_t>(integer_argument(value, method, spec));
}

// Keeps "not given" apart from an empty text: only an empty optional becomes nullopt, while a
// given "" is passed on as a name. Callers hold the source string in a local that outlives the
// engine call, so the result stays good even where it merely refers to that string.
OptionalName view_of(const std::optional<std::string>& name) {
  return name ? OptionalName(*name) : std::nullopt;
}

// The slots of a presized Python list are null until set, so the loop must fill each one before
// the list is used. Input order is kept, which is what leaves a path source first; an empty vector
// gives an empty list.
py::list id_list(const std::vector<NodeId>& ids) {
  py::list out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) out[i] = py::int_(ids[i].value);
  return out;
}

py::list float_list(const std::vector<double>& values) {
  py::list out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = py::float_(values[i]);
  return out;
}

// The count is taken from the component map itself, so it cannot disagree with the dict beside it:
// {3: [3, 4], 7: [7]} gives a component_count of 2, not the 3 nodes.
py::dict components_to_py(const ComponentsResult& result) {
  py::dict components;
  for (const auto& [id, members] : result.components) components[py::int_(id)] = id_list(members);
  py::dict out;
  out["components"] = components;
  out["component_count"] = py::int_(result.components.size());
  return out;
}

// Shared by bfs and dijkstra. An empty optional means the search ran and found no path, which is a
// normal answer (None) and not an error. A bfs path over nodes 4, 7 and 9 becomes {"path": [4, 7,
// 9], "cost": 2.0}.
py::object path_to_py(const std::optional<PathResult>& path) {
  if (!path) return py::none();
  py::dict out;
  out["path"] = id_list(path->path);
  out["cost"] = py::float_(path->distance);
  return out;
}

// "components" is a list of lists, one inner list per component in the order of the result; the
// variances, mean and std_dev are flat lists of floats.
py::dict pca_to_py(const PcaResult& result) {
  py::list components(result.components.size());
  for (size_t i = 0; i < result.components.size(); ++i) components[i] = float_list(result.components[i]);
  py::dict out;
  out["components"] = components;
  out["explained_variance"] = float_list(result.explained_variance);
  out["explained_variance_ratio"] = float_list(result.explained_variance_ratio);
  out["mean"] = float_list(result.mean);
  out["std_dev"] = float_list(result.std_dev);
  out["n_samples"] = py::int_(result.n_samples);
  out["n_features"] = py::int_(result.n_features);
  return out;
}

// The metric names create_vector_index accepts (exact bytes).
DistanceMetric metric_argument(py::handle value) {
  const std::string metric = text_argument(value, "metric");
  // The comparisons respect case and spaces: "Cosine" or " l2" matches none of them and ends in
  // the ValueError below.
  if (metric == "cosine") return DistanceMetric::Cosine;
  if (metric == "l2") return DistanceMetric::L2;
  // Two spellings of one metric; both build the same kind of index.
  if (metric == "dot" || metric == "inner_product") return DistanceMetric::InnerProduct;
  PyErr_Format(PyExc_ValueError,
               "unknown metric '%s': expected \"cosine\", \"l2\", \"dot\" or \"inner_product\"",
               metric.c_str());
  // Throws with the ValueError from PyErr_Format already pending: error_already_set picks up the
  // interpreter's current error, so the two steps cannot be swapped.
  throw py::error_already_set();
}

// The (label, edge_type) pair of most algorithm methods.
struct Scope {
  // Owned strings, not views: view_of hands out names drawn from them, so a Scope must stay alive
  // until the engine call has returned.
  std::optional<std::string> label;
  std::optional<std::string> edge_type;
};

// The label is converted first, so when both arguments are of a wrong type the error is about the
// label.
Scope scope_arguments(py::handle label, py::handle edge_type) {
  Scope scope;
  scope.label = optional_text_argument(label, "label");
  scope.edge_type = optional_text_argument(edge_type, "edge_type");
  return scope;
}

// wcc and scc.
using ComponentsOperation = SdkResult<ComponentsResult> (AlgorithmExt::*)(OptionalName, OptionalName) const;

// Both algorithms have the same signature, so the caller picks one by member pointer and the rest
// is shared: convert the names, get the embedded engine, call through the pointer inside run_call,
// and let result_object apply components_to_py.
py::object run_components(const PyClient& self, ComponentsOperation operation, py::handle label_arg,
                        py::handle edge_type_arg) {
  // Converted before embedded_only is asked, so a bad argument is reported first whatever the
  // client's mode. The lambda below captures this local by reference.
  const Scope scope = scope_arguments(label_arg, edge_type_arg);
  const AlgorithmExt& algorithms = self.embedded_only();
  return result_object(
      run_call([&] { return (algorithms.*operation)(view_of(scope.label), view_of(scope.edge_type)); }),
      components_to_py);
}

}  // namespace

// Each binding keeps one order: turn the Python arguments into C++ values, fetch the embedded
// engine, call it inside run_call, then build Python objects from the result. Parameters are taken
// as py::object so that the helpers of arguments.h decide what a wrong type raises, instead of
// pybind11's own signature matching. A new method should follow the same steps.
void add_algorithm_methods(Class& cls) {
  const py::object none = py::none();
  cls.def(
         "page_rank",
         [](const PyClient& self, py::object label, py::object edge_type, py::object damping,
            py::object iterations, py::object tolerance) {
           const Scope scope = scope_arguments(label, edge_type);
           // The specs are unpacked by position: iterations, damping, tolerance. That differs from
           // the Python parameter order, where damping comes first, so reordering these names
           // would check arguments against the wrong limits.
           const auto& [iterations_spec, damping_spec, tolerance_spec] = kPageRankOptions;
           PageRankConfig config;
           // Damping is checked before iterations and tolerance; with several values out of range,
           // the error concerns the first one checked.
           config.damping = number_argument(damping, kPageRank, damping_spec);
           config.max_iterations = count_argument(iterations, kPageRank, iterations_spec);
           config.tolerance = number_argument(tolerance, kPageRank, tolerance_spec);
           // Fixed for Python callers, who get no argument for it. In PageRank, nodes without
           // outgoing edges would otherwise drain score from the total in every round.
           config.distribute_dangling = true;
           const AlgorithmExt& algorithms = self.embedded_only();
           return result_object(
               run_call([&] { return algorithms.page_rank(config, view_of(scope.label), view_of(scope.edge_type)); }),
               [](const FirmHashMap<NodeId, double>& scores) {
                 py::dict out;
                 // Entries go in the map's own iteration order; nothing sorts them by id or by
                 // score, so a caller who wants a ranking must sort.
                 for (const auto& [id, score] : scores) out[py::int_(id.value)] = py::float_(score);
                 return out;
               });
         },
         py::arg("label") = none, py::arg("edge_type") = none, py::arg("damping") = 0.85,
         py::arg("iterations") = 20, py::arg("tolerance") = 1e-6,
         "page_rank(self, label=None, edge_type=None, damping=0.85, iterations=20, tolerance=1e-6)\n--\n\n"
         "Run PageRank on the graph.\n"
         "Returns dict mapping node_id -> score.\n"
         "iterations from 0 to 10000, damping from 0 to 1, tolerance 0 or more (RuntimeError otherwise).")
      .def(
          "wcc",
          [](const PyClient& self, py::object label, py::object edge_type) {
            // The pointer must match ComponentsOperation exactly, including const and both name
            // parameters, or this does not compile.
            return run_components(self, &AlgorithmExt::wcc, label, edge_type);
          },
          py::arg("label") = none, py::arg("edge_type") = none,
          "wcc(self, label=None, edge_type=None)\n--\n\n"
          "Detect weakly connected components.\n"
          "Returns dict with 'components' (dict of component_id -> list of node IDs) and "
          "'component_count'.")
      .def(
          "scc",
          [](const PyClient& self, py::object label, py::object edge_type) {
            // Strong components need a way in both directions, weak ones ignore direction: a lone
            // relationship 1 -> 2 puts both nodes together in wcc but not in scc.
            return run_components(self, &AlgorithmExt::scc, label, edge_type);
          },
          py::arg("label") = none, py::arg("edge_type") = none,
          "scc(self, label=None, edge_type=None)\n--\n\n"
          "Detect strongly connected components.\n"
          "Returns dict with 'components' and 'component_count'.")
      .def(
          "bfs",
          [](const PyClient& self, py::object source_arg, py::object target_arg, py::object label,
             py::object edge_type) {
            // Source and target have separate specs but share the method, and source is checked
            // first, so two bad ids give the error for source.
            const NodeId source = node_argument(source_arg, kBfs, kSourceNode);
            const NodeId target = node_argument(target_arg, kBfs, kTargetNode);
            const Scope scope = scope_arguments(label, edge_type);
            const AlgorithmExt& algorithms = self.embedded_only();
            return result_object(
                run_call([&] { return algorithms.bfs(source, target, view_of(scope.label), view_of(scope.edge_type)); }),
                path_to_py);
          },
          py::arg("source"), py::arg("target"), py::arg("label") = none, py::arg("edge_type") = none,
          "bfs(self, source, target, label=None, edge_type=None)\n--\n\n"
          "Breadth-first search from source to target.\n"
          "Returns dict with 'path' (list of node IDs, source first) and 'cost' (the number of\n"
          "relationships, a float), or None if no path.\n"
          "Follows each relationship only from its start node to its end node, as stored: a path\n"
          "that needs one the other way is not found (None). For either direction, use Cypher:\n"
          "MATCH p = shortestPath((a)-[*]-(b)) WHERE id(a) = $source AND id(b) = $target.\n"
          "source and target are node ids, integers of 0 or more (RuntimeError otherwise).")
      .def(
          "dijkstra",
          [](const PyClient& self, py::object source_arg, py::object target_arg, py::object label,
             py::object edge_type, py::object weight_property_arg) {
            // The same id specs as in bfs, paired with kDijkstra so that an error belongs to this
            // method.
            const NodeId source = node_argument(source_arg, kDijkstra, kSourceNode);
            const NodeId target = node_argument(target_arg, kDijkstra, kTargetNode);
            const Scope scope = scope_arguments(label, edge_type);
            // When left out, the weight reaches the engine as nullopt and not as an invented
            // property name; how unweighted relationships count is then the engine's decision.
            const std::optional<std::string> weight = optional_text_argument(weight_property_arg, "weight_property");
            const AlgorithmExt& algorithms = self.embedded_only();
            return result_object(run_call([&] {
                                   return algorithms.dijkstra(source, target, view_of(scope.label),
                                                              view_of(scope.edge_type), view_of(weight));
                                 }),
                                 path_to_py);
          },
          py::arg("source"), py::arg("target"), py::arg("label") = none, py::arg("edge_type") = none,
          py::arg("weight_property") = none,
          "dijkstra(self, source, target, label=None, edge_type=None, weight_property=None)\n--\n\n"
          "Dijkstra's shortest path from source to target (weighted).\n"
          "Returns dict with 'path' (list of node IDs, source first) and 'cost' (the sum of the\n"
          "weights, a float), or None if no path.\n"
          "Follows each relationship only from its start node to its end node, as stored: a path\n"
          "that needs one the other way is not found (None). Cypher's shortestPath((a)-[*]-(b))\n"
          "takes either direction but counts hops; for weights both ways, store both directions.\n"
          "source and target are node ids, integers of 0 or more (RuntimeError otherwise).")
      .def(
          "pca",
          [](const PyClient& self, py::object properties_arg, py::object label_arg, py::object n_components) {
            // Kept in a local because the engine call receives this vector directly, through a
            // lambda that captures by reference.
            const std::vector<std::string> properties = text_list_argument(properties_arg, "properties");
            const std::optional<std::string> label = optional_text_argument(label_arg, "label");
            PcaConfig config;
            config.solver = PcaAuto{};
            // The one PCA setting a Python caller controls; the others are fixed here. Zero passes
            // the check and goes on to the engine.
            config.n_components = count_argument(n_components, kPca, kPcaComponents);
            config.max_iterations = 100;
            config.tolerance = 1e-6;
            // Centred but not scaled, so the components follow covariance, not correlation, and
            // properties with large numbers dominate: values 1000 and 3000 have a million times
            // the variance of 1 and 3.
            config.center = true;
            config.scale = false;
            const AlgorithmExt& algorithms = self.embedded_only();
            return result_object(run_call([&] { return algorithms.pca(view_of(label), properties, config); }),
                                 pca_to_py);
          },
          py::arg("properties"), py::arg("label") = none, py::arg("n_components") = 2,
          "pca(self, properties, label=None, n_components=2)\n--\n\n"
          "Run PCA on node numeric properties.\n"
          "Returns dict with 'components', 'explained_variance', 'explained_variance_ratio',\n"
          "'mean', 'std_dev', 'n_samples', 'n_features'.\n"
          "n_components 0 or more (RuntimeError otherwise).")
      .def(
          "triangle_count",
          [](const PyClient& self, py::object label, py::object edge_type) {
            const Scope scope = scope_arguments(label, edge_type);
            const AlgorithmExt& algorithms = self.embedded_only();
            // A bare int, not a dict; Python integers hold the full uint64_t range without loss.
            return result_object(
                run_call([&] { return algorithms.triangle_count(view_of(scope.label), view_of(scope.edge_type)); }),
                [](uint64_t count) { return py::int_(count); });
          },
          py::arg("label") = none, py::arg("edge_type") = none,
          "triangle_count(self, label=None, edge_type=None)\n--\n\nCount triangles in the graph.")
      .def(
          "create_vector_index",
          [](const PyClient& self, py::object label_arg, py::object property_arg, py::object dimensions_arg,
             py::object metric_arg) {
            const std::string label = text_argument(label_arg, "label");
            const std::string property = text_argument(property_arg, "property");
            const uint64_t dimensions = count_argument(dimensions_arg, kCreateVectorIndex, kVectorDimensions);
            // Converted last, so a call with both a bad dimension count and an unknown metric gets
            // the RuntimeError for the dimensions, not the ValueError for the metric.
            const DistanceMetric metric = metric_argument(metric_arg);
            // The same accessor that gives the algorithm methods their AlgorithmExt; the declared
            // reference type selects the vector side.
            const VectorExt& vectors = self.embedded_only();
            // Used for its raising side only: the lambda returns nothing, so success reaches
            // Python as None.
            value_or_raise(
                run_call([&] { return vectors.create_vector_index(label, property, dimensions, metric); }));
          },
          py::arg("label"), py::arg("property"), py::arg("dimensions"), py::arg("metric") = "cosine",
          "create_vector_index(self, label, property, dimensions, metric=\"cosine\")\n--\n\n"
          "Create a vector index for a label/property.\n"
          "metric: \"cosine\", \"l2\", \"dot\" or \"inner_product\".\n"
          "An index that exists with the same dimensions and metric is kept, vectors and all;\n"
          "with others it is refused (\"already exists\"). dimensions 1 or more (RuntimeError otherwise).")
      .def(
          "add_vector",
          [](const PyClient& self, py::object label_arg, py::object property_arg, py::object node_arg,
             py::object vector_arg) {
            const std::string label = text_argument(label_arg, "label");
            const std::string property = text_argument(property_arg, "property");
            const NodeId node = node_argument(node_arg, kAddVector, kVectorNode);
            // Components are held in single precision, so Python's doubles are rounded on the way
            // in: 0.1 becomes about 0.1000000015.
            const std::vector<float> vector = vector_argument(vector_arg, "vector");
            const VectorExt& vectors = self.embedded_only();
            value_or_raise(run_call([&] { return vectors.add_vector(label, property, node, vector); }));
          },
          py::arg("label"), py::arg("property"), py::arg("node_id"), py::arg("vector"),
          "add_vector(self, label, property, node_id, vector)\n--\n\n"
          "Add a vector for a node in a vector index, replacing the node's earlier vector there.\n"
          "node_id is a node id, an integer of 0 or more (RuntimeError otherwise). MemoryError when\n"
          "the index cannot grow for it; the index is then unchanged.")
      .def(
          "vector_search",
          [](const PyClient& self, py::object label_arg, py::object property_arg, py::object query_arg,
             py::object k_arg) {
            const std::string label = text_argument(label_arg, "label");
            const std::string property = text_argument(property_arg, "property");
            // Named "query_vector" for the error text, matching the Python keyword and not the C++
            // variable.
            const std::vector<float> query = vector_argument(query_arg, "query_vector");
            const uint64_t k = count_argument(k_arg, kVectorSearch, kNearestNeighbourCount);
            const VectorExt& vectors = self.embedded_only();
            return result_object(run_call([&] { return vectors.vector_search(label, property, query, k); }),
                                 [](const VectorSearchResult& hits) {
                                   // Sized by the hits, not by k: 3 hits for k = 10 give a list of
                                   // 3. The engine's order is kept, and the nearest-first promise
                                   // rests on it.
                                   py::list out(hits.size());
                                   for (size_t i = 0; i < hits.size(); ++i) {
                                     // Widening the float distance to double is exact but shows
                                     // its single precision: a distance of 0.1f prints in Python
                                     // as 0.10000000149011612.
                                     out[i] = py::make_tuple(py::int_(hits[i].first.value),
                                                             py::float_(static_cast<double>(hits[i].second)));
                                   }
                                   return out;
                                 });
          },
          py::arg("label"), py::arg("property"), py::arg("query_vector"), py::arg("k") = 10,
          "vector_search(self, label, property, query_vector, k=10)\n--\n\n"
          "Search for k nearest neighbors. Returns list of (node_id, distance) tuples,\n"
          "nearest first, each node once; the distance is 1 - cosine similarity (\"cosine\"),\n"
          "the Euclidean distance (\"l2\") or 1 - dot product (\"dot\"). k must be 1 or more\n"
          "(RuntimeError otherwise).");
}

}  // namespace kestravel::python
