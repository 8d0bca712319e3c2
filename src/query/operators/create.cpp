/*
 * Creates nodes and relationships for patterns, from the specs of what to make down to the writes
 * in the store. create_specs_of_patterns flattens patterns into node and edge specs, and
 * PatternCreator applies these to a row: nodes are made and bound first, because relationships
 * find their ends through the row's bindings. The operators around it differ in when they read
 * their input and when they write, and they refuse read pulls. The batch paths must leave the same
 * rows, writes and errors as working row by row, and they fall back to that where they cannot.
 */
#include "query/operators/create.h"

#include <algorithm>
#include <utility>

#include "graph/firm_hash_map.h"
#include "graph/graph_error.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/pattern_binding.h"
#include "query/eval/evaluator.h"
#include "query/parser/ast_walk.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> read_only(const char* text) { return runtime_error(text); }

std::unexpected<ExecutionError> merge_null(const std::string& key) {
  return runtime_error(merge_null_property_refusal(key));
}

// The literal properties with the computed ones evaluated against the row
// added; null values left out (CREATE) or refused (MERGE). A value that
// cannot be stored (a node, relationship or path) fails (storable_value).
EvalResult<PropertyMap> properties_for_row(const PropertyMap& literal,
                                           const PropertyExpressions& computed, const Record& row,
                                           const GraphStore& store,
                                           CreatingClause clause = CreatingClause::Create) {
  // Under CREATE, a literal age of 5 followed by a computed age that comes out null leaves no age
  // at all, since the computed value erases the literal. Under MERGE the same null fails.
  const bool refuse_null = clause == CreatingClause::Merge;
  PropertyMap out;
  out.reserve(literal.size() + computed.size());
  for (const auto& [key, value] : literal) {
    if (!value.is_null()) {
      out.emplace(key, value);
    } else if (refuse_null) {
      return merge_null(key);
    }
  }
  for (const auto& [key, expression] : computed) {
    auto value = evaluate_expression(expression, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = storable_value(std::move(*value), key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->is_null()) {
      if (refuse_null) return merge_null(key);
      out.erase(key);
      continue;
    }
    out.insert_or_assign(key, std::move(*stored));
  }
  return out;
}

// The node a created relationship's end variable holds. A null end (an
// OPTIONAL MATCH that found nothing) fails rather than leaving the
// relationship out.
EvalResult<NodeId> edge_end(const VariableSlot& end, const Record& row, const EdgeType& type) {
  // A name the row does not bind and a name bound to null are different failures: the first is
  // reported as an unknown variable, the second as a missing end node.
  const Value* value = end.read(row);
  if (value == nullptr) return std::unexpected(ExecutionError::variable_not_found(end.name()));
  auto node = read_pattern_binding(*value, end.name(), PatternPosition::Node);
  if (!node) return std::unexpected(std::move(node.error()));
  if (*node) return value->node_id();
  return runtime_error("Cannot create relationship :" + name_as_written(type.name()) + ": its end node " +
                       variable_as_written(end.name(), NameQuotes::Always) + " is null");
}

// The text runs from source to target, so a pattern written as (a)<-[:R]-(b), whose source is b,
// appears with b on the left. The relationship's own variable is not shown.
std::string edge_text(const CreateEdgeSpec& e) {
  std::string out = "(";
  out += variable_as_written(e.source);
  out += ")-[:";
  out += name_as_written(e.edge_type);
  out += "]->(";
  out += variable_as_written(e.target);
  out += ")";
  return out;
}

std::string nodes_text(const std::vector<CreateNodeSpec>& nodes) {
  std::string out;
  for (const CreateNodeSpec& node : nodes) {
    out += out.empty() ? "(" : ", (";
    if (node.variable) out += variable_as_written(*node.variable);
    for (const std::string& label : node.labels) {
      out += ":";
      out += name_as_written(label);
    }
    out += ")";
  }
  return out;
}

}  // namespace

std::string merge_null_property_refusal(std::string_view key) {
  return "MERGE does not support null property value for " + name_as_written(key, NameQuotes::Always);
}

// ---------------------------------------------------------------------------
// Specs of patterns

CreateSpecs create_specs_of_patterns(const std::vector<Pattern>& clauses, uint64_t& counter,
                                     FirmHashSet<std::string>& scope,
                                     std::string_view anon_prefix) {
  CreateSpecs out;
  auto node_name = [&](const NodePattern& node) -> std::string {
    if (node.variable) {
      // The insert doubles as the test for a first mention. A name already in scope adds no node
      // spec, so (a)-[:R]->(a) with a new a gives one node and one relationship from a to itself.
      if (scope.insert(*node.variable).second) {
        out.nodes.push_back({node.labels, node.properties.value_or(PropertyMap()),
                             node.property_expressions, node.variable});
      }
      return *node.variable;
    }
    // An unnamed node still needs a name, as edge specs refer to their ends by name. The counter
    // belongs to the caller and runs on between calls, so with the prefix "p" and a counter of 3
    // the name is "p3" and the next one "p4".
    std::string name = std::string(anon_prefix) + std::to_string(counter++);
    out.nodes.push_back({node.labels, node.properties.value_or(PropertyMap()),
                         node.property_expressions, name});
    return name;
  };
  for (const Pattern& clause : clauses) {
    for (const PatternPart& part : clause) {
      std::string previous = node_name(part.start);
      for (const PatternStep& step : part.chain) {
        std::string next = node_name(step.node);
        const RelationshipPattern& r = step.relationship;
        if (!r.types.empty()) {
          // Specs have a source and a target but no direction, so an incoming step swaps its ends:
          // (a)<-[:R]-(b)-[:S]->(c) gives R from b to a and S from b to c. Any other direction
          // runs from left to right.
          const bool incoming = r.direction == RelationshipDirection::Incoming;
          out.edges.push_back({incoming ? next : previous, incoming ? previous : next, r.types.front(),
                               r.properties.value_or(PropertyMap()), r.variable,
                               r.property_expressions});
        }
        // The node just reached is the left end of the next step. It is moved only after the edge
        // spec has taken its copies of both names.
        previous = std::move(next);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// PatternCreator

struct PatternCreator::NodeStep {
  CreateNodeSpec spec;
  // The labels and the slot are prepared once when the creator is built, so that making a node for
  // a row does not have to derive them from the spec again.
  std::vector<Label> labels;
  std::optional<VariableSlot> variable;
};

// The other members are built from spec, not from the parameter, which has been moved from by
// then; spec therefore has to be declared before them.
SlottedEdgeSpec::SlottedEdgeSpec(CreateEdgeSpec edge, const std::shared_ptr<const SlotLayout>& layout)
    : spec(std::move(edge)), type(spec.edge_type), source(spec.source, layout), target(spec.target, layout) {
  if (spec.variable) variable.emplace(*spec.variable, layout);
}

PatternCreator::PatternCreator(std::vector<CreateNodeSpec> nodes, std::vector<CreateEdgeSpec> edges,
                               const std::shared_ptr<const SlotLayout>& layout, CreatingClause clause)
    : clause_(clause) {
  nodes_.reserve(nodes.size());
  for (CreateNodeSpec& spec : nodes) {
    std::vector<Label> labels;
    for (const std::string& l : spec.labels) labels.emplace_back(l);
    std::optional<VariableSlot> variable;
    if (spec.variable) variable.emplace(*spec.variable, layout);
    // The spec is moved last, after its labels and variable have been read into their prepared
    // forms.
    nodes_.push_back({std::move(spec), std::move(labels), std::move(variable)});
  }
  edges_.reserve(edges.size());
  for (CreateEdgeSpec& spec : edges) edges_.emplace_back(std::move(spec), layout);
  // Nothing one relationship binds may be read by another: every end is
  // read before any relationship of the batch is made.
  auto binds_an_end = [&](const SlottedEdgeSpec& e) {
    // With one relationship bound to r and another that names r as an end, the row path would see
    // the new binding of r, while a batch would have read that end too early.
    return e.spec.variable && std::any_of(edges_.begin(), edges_.end(), [&](const SlottedEdgeSpec& other) {
             return other.spec.source == *e.spec.variable || other.spec.target == *e.spec.variable;
           });
  };
  // A batch hands the store a pointer to the literal properties of the spec, which leaves no place
  // for values computed per row. New nodes rule it out because ends are read before anything is
  // written, and MERGE stays on the row path, where null properties are refused.
  batchable_ = clause_ == CreatingClause::Create && nodes_.empty() && !edges_.empty() &&
               std::all_of(edges_.begin(), edges_.end(), [&](const SlottedEdgeSpec& e) {
                 return e.spec.computed_properties.empty() && !binds_an_end(e);
               });
}

// Defaulted here and not in the class because NodeStep is complete only from this file on, and
// moving or destroying the list of steps needs its full type.
PatternCreator::PatternCreator(PatternCreator&&) noexcept = default;
PatternCreator::~PatternCreator() = default;

size_t PatternCreator::node_count() const { return nodes_.size(); }
size_t PatternCreator::edge_count() const { return edges_.size(); }

std::vector<std::string> PatternCreator::node_variables() const {
  std::vector<std::string> out;
  for (const NodeStep& n : nodes_) {
    if (n.spec.variable) out.push_back(*n.spec.variable);
  }
  return out;
}

// An error part way leaves what was already made in the store and bound in the row. The caller has
// to undo it, as create_row does.
EvalResult<void> PatternCreator::create(GraphStore& store, std::string_view graph, Record& row) const {
  for (const NodeStep& n : nodes_) {
    // A bound variable means the pattern refers to an existing node, which is reused as it is.
    // Labels or properties on it would ask to change that node, so they are refused.
    if (n.variable && n.variable->read(row) != nullptr) {
      if (!n.spec.labels.empty() || !n.spec.properties.empty() || !n.spec.computed_properties.empty()) {
        return std::unexpected(ExecutionError::planning(
            "Can't create node " + variable_as_written(n.variable->name(), NameQuotes::Always) +
            " with labels or properties here — already bound"));
      }
      continue;
    }
    // Evaluated while the row already holds the earlier nodes of the pattern but not this one, so
    // in (a {x: 1}), (b {y: a.x}) the expression for b can read a.
    auto properties = properties_for_row(n.spec.properties, n.spec.computed_properties, row, store, clause_);
    if (!properties) return std::unexpected(std::move(properties.error()));
    auto id = store.create_node_with(graph, n.labels, std::move(*properties));
    if (!id) return std::unexpected(store_error(id.error()));
    if (n.variable) n.variable->bind(row, Value::node_ref(*id));
  }
  for (const SlottedEdgeSpec& e : edges_) {
    auto from = edge_end(e.source, row, e.type);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = edge_end(e.target, row, e.type);
    if (!to) return std::unexpected(std::move(to.error()));
    auto properties = properties_for_row(e.spec.properties, e.spec.computed_properties, row, store, clause_);
    if (!properties) return std::unexpected(std::move(properties.error()));
    auto id = store.create_edge_with(*from, *to, e.type, std::move(*properties));
    if (!id) {
      const char* name = clause_ == CreatingClause::Merge ? "MERGE" : "CREATE";
      return runtime_error(std::string(name) + " edge failed: " + id.error().to_string());
    }
    // Bound at once, so that the property expressions of later relationships in the same row can
    // read this one.
    if (e.variable) e.variable->bind(row, Value::edge_ref(*id, *from, *to, e.type));
  }
  return {};
}

EvalResult<void> PatternCreator::create_row(GraphStore& store, std::string_view graph, Record& row,
                                            RowUndo& undo) const {
  undo.begin(store);
  if (auto ok = create(store, graph, row); !ok) {
    undo.undo();
    return ok;
  }
  undo.keep();
  // Asked after keep(), so a failure injected here stops the statement with this row's writes left
  // in place. create_batch follows the same rule.
  return injected_write_failure();
}

EvalResult<void> PatternCreator::create_rows(GraphStore& store, std::string_view graph, std::span<Record> rows,
                                             RowUndo& undo) const {
  if (batchable_) {
    auto batched = create_batch(store, rows);
    if (!batched) return std::unexpected(std::move(batched.error()));
    // False means the batch could not be used, and the loop below then makes all the rows from the
    // start. This relies on a refused create_edges leaving nothing behind. Going row by row also
    // lets the good rows ahead of a bad one be made and gives the error of that row.
    if (*batched) return {};
  }
  for (Record& row : rows) {
    if (auto ok = create_row(store, graph, row, undo); !ok) return ok;
  }
  return {};
}

EvalResult<bool> PatternCreator::create_batch(GraphStore& store, std::span<Record> rows) const {
  // New edges are laid out row by row in the order of edges_, and the ids are read back in the
  // same order. With two relationships per row, entry 3 is the second relationship of row 1.
  std::vector<GraphStore::NewEdge> batch;
  batch.reserve(rows.size() * edges_.size());
  for (const Record& row : rows) {
    for (const SlottedEdgeSpec& e : edges_) {
      auto from = edge_end(e.source, row, e.type);
      auto to = edge_end(e.target, row, e.type);
      // Nothing has been written yet, so an end that cannot be read needs no undo; the error is
      // dropped because the row path will meet it again and report it.
      if (!from || !to) return false;
      batch.push_back({*from, *to, e.type.name(), &e.spec.properties});
    }
  }
  auto ids = store.create_edges(batch);
  if (!ids) return false;
  size_t k = 0;
  for (Record& row : rows) {
    for (const SlottedEdgeSpec& e : edges_) {
      const GraphStore::NewEdge& made = batch[k];
      const EdgeId id = (*ids)[k++];
      if (e.variable) e.variable->bind(row, Value::edge_ref(id, made.source, made.target, e.type));
    }
    // At this point k is the index just past the edges of the current row. With three rows of two
    // edges and a failure after the first row, k is 2 and edges 5, 4, 3 and 2 are deleted, in that
    // order.
    if (auto injected = injected_write_failure(); !injected) {
      // The rows after this one made nothing, as when made one by one.
      for (size_t later = ids->size(); later-- > k;) (void)store.delete_edge((*ids)[later]);
      return std::unexpected(std::move(injected.error()));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// CreateNodeOperator

CreateNodeOperator::CreateNodeOperator(std::vector<CreateNodeSpec> nodes,
                                       std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)), details_(nodes_text(nodes)), creator_(std::move(nodes), {}, layout_) {
  variables_ = creator_.node_variables();
}

RowResult CreateNodeOperator::next(const GraphStore&) {
  return read_only("CreateNodeOperator requires mutable store access. Use next_mut instead.");
}

RowResult CreateNodeOperator::next_mut(GraphStore& store, std::string_view graph) {
  // The nodes are made while row_ is empty and the finished row is then kept, so later pulls
  // create nothing more. A failed create leaves row_ empty.
  if (!row_) {
    Record created(layout_);
    RowUndo undo;
    undo.begin(store);
    if (auto ok = creator_.create(store, graph, created); !ok) {
      undo.undo();
      return std::unexpected(std::move(ok.error()));
    }
    undo.keep();
    if (auto injected = injected_write_failure(); !injected) return std::unexpected(std::move(injected.error()));
    // The row handed on is built afresh from the variables of the pattern and takes just their
    // node references from the working row.
    Record row(layout_);
    for (const std::string& name : variables_) {
      const Value* bound = created.get(name);
      if (bound != nullptr && bound->is_node()) row.insert(name, Value::node_ref(bound->node_id()));
    }
    row_ = std::move(row);
  }
  if (emitted_) return end_of_rows();
  emitted_ = true;
  // Returned as a copy, since row_ also marks that the nodes exist and must stay filled.
  return std::optional<Record>(*row_);
}

// ---------------------------------------------------------------------------
// CreateEdgeOperator

CreateEdgeOperator::CreateEdgeOperator(std::vector<CreateEdgeSpec> edges, OperatorPtr input,
                                       std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)), input_(std::move(input)) {
  edges_.reserve(edges.size());
  for (CreateEdgeSpec& spec : edges) edges_.emplace_back(std::move(spec), layout_);
}

CreateEdgeOperator::CreateEdgeOperator(CreateEdgeSpec edge, OperatorPtr input,
                                       std::shared_ptr<const SlotLayout> layout)
    : CreateEdgeOperator(std::vector<CreateEdgeSpec>{std::move(edge)}, std::move(input), std::move(layout)) {}

RowResult CreateEdgeOperator::next(const GraphStore&) {
  return read_only("CreateEdgeOperator requires mutable store access. Use next_mut instead.");
}

// Keeps rows_ and created_ in step: each row stored has exactly edges_.size() ids, in the order of
// edges_, which next_mut relies on to find them. Relationship variables are not bound yet, so the
// property expressions see the row as the input gave it. Without an input there are no rows and
// nothing is made.
EvalResult<void> CreateEdgeOperator::drain(GraphStore& store, std::string_view graph) {
  while (input_ != nullptr) {
    // Steps are counted for each pull of the input and again for each relationship: three rows
    // with two relationships count 4 pulls, the last one finding the end, and 6 relationships, 10
    // in all.
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    RowResult input = deeper_next_mut(*input_, store, graph);
    if (!input) return std::unexpected(std::move(input.error()));
    if (!input->has_value()) break;
    Record& row = **input;
    for (const SlottedEdgeSpec& e : edges_) {
      if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
      auto from = edge_end(e.source, row, e.type);
      if (!from) return std::unexpected(std::move(from.error()));
      auto to = edge_end(e.target, row, e.type);
      if (!to) return std::unexpected(std::move(to.error()));
      auto properties = properties_for_row(e.spec.properties, e.spec.computed_properties, row, store);
      if (!properties) return std::unexpected(std::move(properties.error()));
      auto id = store.create_edge_with(*from, *to, e.type, std::move(*properties));
      if (!id) return std::unexpected(store_error(id.error()));
      created_.push_back(*id);
      if (auto injected = injected_write_failure(); !injected) return injected;
    }
    rows_.push_back(std::move(row));
  }
  executed_ = true;
  return {};
}

RowResult CreateEdgeOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (!executed_) {
    if (auto ok = drain(store, graph); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (position_ >= rows_.size()) return end_of_rows();
  const size_t i = position_++;
  Record row = std::move(rows_[i]);
  for (size_t k = 0; k < edges_.size(); ++k) {
    // The ids lie flat, one group per row: with two relationships per row, the second one (k = 1)
    // of row 3 is at 3 * 2 + 1 = 7.
    const EdgeId id = created_[i * edges_.size() + k];
    // Looked up again at the time the row is handed out, since the relationship may have gone from
    // the store after it was made; that fails the pull even when no variable would be bound.
    const auto* edge = store.get_edge(id);
    if (edge == nullptr) return runtime_error("Created edge " + std::to_string(id.value) + " not found");
    if (edges_[k].variable) {
      edges_[k].variable->bind(row, Value::edge_ref(edge->id, edge->source, edge->target, edge->edge_type));
    }
  }
  return std::optional<Record>(std::move(row));
}

// With executed_ cleared the next pull drains the input again and makes new relationships; those
// of the earlier run are not taken back here.
void CreateEdgeOperator::reset() {
  if (input_ != nullptr) deeper_reset(*input_);
  rows_.clear();
  created_.clear();
  position_ = 0;
  executed_ = false;
}

PlanDescription CreateEdgeOperator::describe() const {
  // Builds one nested entry per relationship from the inside out: for relationships first and
  // second, the top entry is second, its child is first, and the input is below that. There must
  // be an input or at least one relationship, or there would be nothing to return.
  std::optional<PlanDescription> d;
  if (input_ != nullptr) d = deeper_describe(*input_);
  for (const SlottedEdgeSpec& e : edges_) {
    PlanDescription up{"CreateEdge", edge_text(e.spec), {}};
    if (d) up.children.push_back(std::move(*d));
    d = std::move(up);
  }
  assert(d.has_value());
  return std::move(*d);
}

// ---------------------------------------------------------------------------
// NodeBatchCreator

namespace {

thread_local bool g_batch_create_allowed = true;

}  // namespace

// Holds for the calling thread and is read when a NodeBatchCreator is asked for, so operators that
// already exist keep the path they were built with.
void allow_batch_create(bool allowed) { g_batch_create_allowed = allowed; }

std::optional<NodeBatchCreator> NodeBatchCreator::of(const std::vector<CreateNodeSpec>& nodes,
                                                     const std::vector<CreateEdgeSpec>& edges,
                                                     const std::shared_ptr<const SlotLayout>& layout) {
  // The batch form covers a single node without relationships. Anything else gets no value, and
  // PerRowCreateOperator then writes through its RowWriteOperator base.
  if (!g_batch_create_allowed || nodes.size() != 1 || !edges.empty()) return std::nullopt;
  const CreateNodeSpec& spec = nodes.front();
  // A batch works out the values of all its rows before it makes the first node, so a pattern
  // expression could not find nodes that earlier rows of the same batch are about to make.
  for (const auto& [key, expression] : spec.computed_properties) {
    if (has_pattern_expression(expression)) return std::nullopt;
  }
  NodeBatchCreator out;
  out.spec_ = spec;
  for (const std::string& l : spec.labels) out.labels_.emplace_back(l);
  // Gives a property key its column, adding one with an empty literal when the key is new. With a
  // literal a = 1 and computed b and then a, the keys are a and b, the literals 1 and empty, and
  // computed_keys_ is 1, 0.
  auto place = [&](const std::string& key) {
    auto it = std::find(out.keys_.begin(), out.keys_.end(), key);
    if (it != out.keys_.end()) return static_cast<size_t>(it - out.keys_.begin());
    out.keys_.push_back(key);
    out.literals_.emplace_back();
    return out.keys_.size() - 1;
  };
  for (const auto& [key, value] : spec.properties) out.literals_[place(key)] = value;
  for (const auto& [key, expression] : spec.computed_properties) {
    out.computed_keys_.push_back(place(key));
    const auto* access = expression.as<Expression::PropertyAccess>();
    // A property read straight from a variable gets a slot, so read_property can try a map entry
    // without the evaluator. The other expressions get an empty entry, because map_reads_ must
    // line up with computed_properties index by index.
    if (access != nullptr && !access->base) {
      out.map_reads_.emplace_back(std::in_place, access->variable, layout);
    } else {
      out.map_reads_.emplace_back();
    }
  }
  if (spec.variable) out.variable_.emplace(*spec.variable, layout);
  return out;
}

EvalResult<PropertyValue> NodeBatchCreator::read_property(size_t c, const Record& row,
                                                         const GraphStore& store) const {
  const auto& [key, expression] = spec_.computed_properties[c];
  if (const std::optional<VariableSlot>& slot = map_reads_[c]) {
    if (const Value* bound = slot->read(row)) {
      // An unbound variable, a value without such an entry and other expressions all fall through
      // to the evaluator, which then settles the result or the error. The short way does not go
      // through it and so counts its own step.
      if (const PropertyValue* entry = map_entry(*bound, expression.as<Expression::PropertyAccess>()->property)) {
        if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
        return *entry;
      }
    }
  }
  EvalResult<Value> value = evaluate_expression(expression, row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  return storable_value(std::move(*value), key);
}

EvalResult<bool> NodeBatchCreator::create(GraphStore& store, std::string_view graph, std::vector<Record>& rows) {
  // Checked for the whole batch before any write: one row that already binds the variable returns
  // false, and the caller can then run all the rows singly without undoing anything.
  if (variable_) {
    for (const Record& row : rows) {
      if (variable_->read(row) != nullptr) return false;
    }
  }
  const size_t width = keys_.size();
  values_.clear();
  values_.reserve(rows.size() * width);
  // The values row by row, as properties_for_row gives them: the literal
  // ones, then the computed ones in written order (a later one replacing an
  // earlier one of the same key, a null one removing the key).
  std::optional<ExecutionError> failure;
  size_t count = 0;  // the rows whose values are ready
  for (size_t i = 0; i < rows.size() && !failure; ++i) {
    const Record& row = rows[i];
    // Marks where the row's values start in the flat list. With keys a and b, row 1 starts at 2,
    // so its computed b goes to 2 + 1 = 3. The literals are laid down first so that computed
    // values can replace them in place.
    const size_t at = values_.size();
    values_.insert(values_.end(), literals_.begin(), literals_.end());
    for (size_t c = 0; c < computed_keys_.size(); ++c) {
      EvalResult<PropertyValue> stored = read_property(c, row, store);
      if (!stored) {
        failure = std::move(stored.error());
        break;
      }
      values_[at + computed_keys_[c]] = std::move(*stored);
    }
    if (failure) {
      // Cutting the partial row off keeps values_ at exactly count * width entries, the shape
      // create_nodes is given together with count.
      values_.resize(at);  // the failing row is not created
    } else {
      ++count;
    }
  }
  ids_.clear();
  // A refused node ends the batch; the rows before it are made, as row by
  // row.
  auto made = store.create_nodes(graph, labels_, keys_, count, values_, ids_);
  // Runs over the ids and not the rows, because fewer nodes than rows may have been made. Id i
  // belongs to row i, and the rows that were made are bound even when an error is about to be
  // returned.
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (variable_) variable_->bind(rows[i], Value::node_ref(ids_[i]));
    if (auto injected = injected_write_failure(); !injected) return std::unexpected(std::move(injected.error()));
  }
  // The store's refusal is reported ahead of a failed evaluation because it concerns an earlier
  // row. If row 3 fails to evaluate, rows 0 to 2 are still sent to the store, and a refusal of row
  // 1 is what row-by-row work would have met first.
  if (!made) return std::unexpected(store_error(made.error()));
  if (failure) return std::unexpected(std::move(*failure));
  return true;
}

// ---------------------------------------------------------------------------
// PerRowCreateOperator

PerRowCreateOperator::PerRowCreateOperator(OperatorPtr input, std::vector<CreateNodeSpec> nodes,
                                           std::vector<CreateEdgeSpec> edges,
                                           std::shared_ptr<const SlotLayout> layout)
    : RowWriteOperator(std::move(input)),
      layout_(std::move(layout)),
      creator_(nodes, edges, layout_),
      batch_(NodeBatchCreator::of(nodes, edges, layout_)) {}

RowResult PerRowCreateOperator::next(const GraphStore&) {
  return read_only("PerRowCreateOperator requires mutable store access");
}

// The undo is left alone here because the caller has begun it and will undo or keep it, as the
// fallback in create_batch does.
EvalResult<void> PerRowCreateOperator::write_one(GraphStore& store, std::string_view graph, Record& row,
                                                 RowUndo&) {
  return creator_.create(store, graph, row);
}

EvalResult<std::vector<Record>> PerRowCreateOperator::create_batch(GraphStore& store, std::string_view graph,
                                                                   size_t n) {
  BatchResult input = deeper_next_batch_mut(this->input(), store, graph, n);
  if (!input) return std::unexpected(std::move(input.error()));
  // An empty vector is how both callers learn that the input has ended.
  if (!input->has_value()) return std::vector<Record>();
  std::vector<Record>& rows = (*input)->rows;
  if (auto going = count_query_steps(rows.size()); !going) return std::unexpected(std::move(going.error()));
  EvalResult<bool> made = batch_->create(store, graph, rows);
  if (!made) return std::unexpected(std::move(made.error()));
  if (!*made) {
    // A row binds the node's variable: row by row, as write_row runs them.
    for (Record& row : rows) {
      row_undo_.begin(store);
      if (EvalResult<void> ok = write_one(store, graph, row, row_undo_); !ok) {
        row_undo_.undo();
        return std::unexpected(std::move(ok.error()));
      }
      row_undo_.keep();
      if (auto injected = injected_write_failure(); !injected) return std::unexpected(std::move(injected.error()));
    }
  }
  // rows is a reference into the input batch, so returning it without the move would copy every
  // record.
  return std::move(rows);
}

RowResult PerRowCreateOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (!batch_) return RowWriteOperator::next_mut(store, graph);
  // made_ holds rows whose nodes already exist and made_at_ is the next one to hand out. A new
  // batch is made once all have gone, so the nodes of a whole batch are in the store before its
  // first row is passed up.
  if (made_at_ == made_.size()) {
    EvalResult<std::vector<Record>> rows = create_batch(store, graph, BATCH_SIZE);
    if (!rows) return std::unexpected(std::move(rows.error()));
    made_ = std::move(*rows);
    made_at_ = 0;
    if (made_.empty()) return end_of_rows();
  }
  return std::optional<Record>(std::move(made_[made_at_++]));
}

BatchResult PerRowCreateOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  // Rows left over from an earlier next_mut must go out before new ones are made, or the order of
  // the rows would change; the base class handles that case.
  if (!batch_ || made_at_ < made_.size()) return PhysicalOperator::next_batch_mut(store, graph, n);
  if (n == 0) return end_of_batches();
  EvalResult<std::vector<Record>> rows = create_batch(store, graph, n);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return end_of_batches();
  return std::optional<RecordBatch>(RecordBatch{std::move(*rows), {}});
}

void PerRowCreateOperator::reset() {
  RowWriteOperator::reset();
  // Rows waiting to be handed out are dropped, though their nodes have been made and are not
  // removed here.
  made_.clear();
  made_at_ = 0;
}

PlanDescription PerRowCreateOperator::describe() const {
  return plan_description(
      "PerRowCreate",
      std::to_string(creator_.node_count()) + " nodes, " + std::to_string(creator_.edge_count()) + " edges",
      deeper_describe(input()));
}

// ---------------------------------------------------------------------------
// MatchCreateEdgeOperator

MatchCreateEdgeOperator::MatchCreateEdgeOperator(std::vector<CreateEdgeSpec> edges, OperatorPtr input,
                                                 std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)),
      specs_(edges),
      creator_({}, std::move(edges), layout_),
      input_(std::move(input)) {}

RowResult MatchCreateEdgeOperator::next(const GraphStore&) {
  return read_only("MatchCreateEdgeOperator requires mutable store access. Use next_mut instead.");
}

EvalResult<void> MatchCreateEdgeOperator::drain(GraphStore& store, std::string_view graph) {
  // The input is read whole before the first write, and the rows are then
  // written where they were read to, a batch at a time.
  if (auto read = read_whole_input(*input_, store, graph, rows_); !read) return read;
  // The last batch takes what is left: were BATCH_SIZE 1000, then 2500 rows would go in batches of
  // 1000, 1000 and 500. Steps are counted ahead of each batch, so a stop falls between batches and
  // leaves the earlier ones written.
  for (size_t start = 0; start < rows_.size(); start += BATCH_SIZE) {
    const size_t n = std::min<size_t>(BATCH_SIZE, rows_.size() - start);
    if (auto going = count_query_steps(n); !going) return std::unexpected(std::move(going.error()));
    // The span looks into rows_ itself, so relationship variables are bound in the stored rows and
    // next_mut has only to move them out.
    if (auto ok = creator_.create_rows(store, graph, std::span<Record>(rows_).subspan(start, n), undo_); !ok) {
      return ok;
    }
  }
  executed_ = true;
  return {};
}

RowResult MatchCreateEdgeOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (!executed_) {
    if (auto ok = drain(store, graph); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (position_ >= rows_.size()) return end_of_rows();
  return std::optional<Record>(std::move(rows_[position_++]));
}

void MatchCreateEdgeOperator::reset() {
  // The input is followed without a null check, so this operator must always be given one, unlike
  // CreateEdgeOperator.
  deeper_reset(*input_);
  rows_.clear();
  position_ = 0;
  executed_ = false;
}

PlanDescription MatchCreateEdgeOperator::describe() const {
  std::string details;
  // Reads specs_, a copy taken before the specs were moved into creator_. Each relationship
  // becomes a part of one entry here, not an entry of its own as in CreateEdgeOperator.
  for (const CreateEdgeSpec& e : specs_) {
    if (!details.empty()) details += ", ";
    details += edge_text(e);
  }
  return plan_description("MatchCreateEdge", std::move(details), deeper_describe(*input_));
}

}  // namespace kestravel
