/*
 * Answers schema questions from a store and runs a nearest-neighbour vector search as a plan
 * operator. The build_rows() methods turn the store's label and relationship type indexes, its
 * statistics and a sample of relationships into rows; the listings of single names go through one
 * sorting helper, while the label-type-label rows keep the order of discovery. The vector search
 * evaluates its arguments on the first pull, keeps the whole result and hands out one row per pull
 * until reset() discards it.
 */
#include "query/operators/schema_procedures.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "graph/statistics.h"
#include "graph/store.h"
#include "query/operators/algo_procedures_args.h"
#include "query/operators/apply.h"
#include "query/operators/procedure_signatures.h"
#include "query/operators/scans.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

// One row per text, under `name`, in byte order (std::string compares as
// unsigned bytes, a proper prefix first).
template <typename Texts>
std::vector<Record> rows_of_sorted(std::vector<std::string> texts, const char* name, const Texts& new_row) {
  std::sort(texts.begin(), texts.end());
  std::vector<Record> rows;
  rows.reserve(texts.size());
  for (std::string& t : texts) {
    Record row = new_row();
    // The move leaves an empty string behind in texts, which is harmless because each element is
    // visited once.
    row.insert(name, Value::string(std::move(t)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first SCHEMA_SAMPLE_SIZE relationships of the type, in the type
// index's order.
std::vector<const Edge*> sampled_edges(const GraphStore& store, std::string_view type) {
  std::vector<const Edge*> edges = store.edges_by_type(type);
  // The size test matters: resize() on a shorter list would append null pointers, and the callers
  // dereference each element.
  if (edges.size() > SCHEMA_SAMPLE_SIZE) edges.resize(SCHEMA_SAMPLE_SIZE);
  return edges;
}

}  // namespace

// Names come from the index entries alone; no node is looked at, so an entry is listed whatever it
// holds.
std::vector<Record> ShowLabelsOperator::build_rows(const GraphStore& store) const {
  std::vector<std::string> labels;
  labels.reserve(store.label_index().size());
  for (const auto& entry : store.label_index()) labels.push_back(entry.first);
  return rows_of_sorted(std::move(labels), "label", [&] { return new_row(); });
}

std::vector<Record> ShowRelationshipTypesOperator::build_rows(const GraphStore& store) const {
  std::vector<std::string> types;
  types.reserve(store.edge_type_index().size());
  for (const auto& entry : store.edge_type_index()) types.push_back(entry.first);
  return rows_of_sorted(std::move(types), "relationshipType", [&] { return new_row(); });
}

// Keys are merged from the statistics and from the sampled relationships, and the set lists a key
// found in both once. A key that only a relationship beyond its type's sample carries does not
// show up through the second source.
std::vector<Record> ShowPropertyKeysOperator::build_rows(const GraphStore& store) const {
  std::set<std::string, std::less<>> keys;
  for (const auto& entry : store.compute_statistics().property_stats) keys.insert(entry.first.second);
  for (const auto& entry : store.edge_type_index()) {
    for (const Edge* edge : sampled_edges(store, entry.first)) {
      for (const auto& property : edge->properties) keys.insert(property.first);
    }
  }
  return rows_of_sorted(std::vector<std::string>(keys.begin(), keys.end()), "propertyKey", [&] { return new_row(); });
}

// Builds one row per distinct (source label, type, target label). A relationship whose source has
// labels A and B and whose target has C yields two rows, A to C and B to C; an endpoint without
// labels yields none.
std::vector<Record> SchemaVisualizationOperator::build_rows(const GraphStore& store) const {
  std::set<std::tuple<std::string, std::string, std::string>, std::less<>> seen;
  std::vector<Record> rows;
  for (const auto& entry : store.edge_type_index()) {
    const std::string& type = entry.first;
    for (const Edge* edge : sampled_edges(store, type)) {
      const Node* source = store.get_node(edge->source);
      const Node* target = store.get_node(edge->target);
      if (source == nullptr || target == nullptr) continue;
      for (const std::string& from : source->labels()) {
        for (const std::string& to : target->labels()) {
          // emplace() reports false for a triple already seen, so later relationships of the same
          // shape add no row.
          if (!seen.emplace(from, type, to).second) continue;
          Record row = new_row();
          row.insert("source_label", Value::string(from));
          row.insert("relationship_type", Value::string(type));
          row.insert("target_label", Value::string(to));
          rows.push_back(std::move(row));
        }
      }
    }
  }
  return rows;
}

namespace {

// A leaf that searches once and then replays the stored hits by position. Its output variables are
// written through slots resolved against the shared layout.
class VectorQueryOperator final : public PhysicalOperator {
 public:
  VectorQueryOperator(std::vector<Expression> arguments, std::string node_variable,
                      std::optional<std::string> score_variable, std::shared_ptr<const SlotLayout> layout,
                      std::shared_ptr<const ArgumentRow> argument)
      : arguments_(std::move(arguments)),
        node_(std::move(node_variable), layout),
        argument_(std::move(argument)),
        layout_(std::move(layout)) {
    // Uses the member layout_, since the parameter was moved from in the initializer list.
    if (score_variable) score_.emplace(std::move(*score_variable), layout_);
  }

  RowResult next(const GraphStore& store) override {
    // A failed search leaves found_ unset, so another pull would search again instead of reporting
    // the end.
    if (!found_) {
      auto found = search(store);
      if (!found) return std::unexpected(std::move(found.error()));
      found_ = std::move(*found);
      position_ = 0;
    }
    if (position_ >= found_->size()) return end_of_rows();
    const auto& [id, score] = (*found_)[position_++];
    Record row(layout_);
    node_.bind(row, Value::node_ref(id));
    if (score_) score_->bind(row, Value::floating(static_cast<double>(score)));
    return std::optional<Record>(std::move(row));
  }

  // Clearing found_ makes the next pull evaluate the arguments afresh, against whatever the
  // argument row holds by then.
  void reset() override {
    found_.reset();
    position_ = 0;
  }
  bool is_mutating() const override { return false; }

  // The query vector, argument 2, is left out of the text. With literal arguments 'Doc', 'emb' and
  // 5, the middle reads VECTOR INDEX Doc.emb LIMIT 5; other expressions appear as their own text.
  PlanDescription describe() const override {
    auto written = [&](size_t i) {
      const auto* literal = arguments_[i].as<Expression::Literal>();
      if (literal != nullptr && literal->value.is_string()) return name_as_written(literal->value.as_string());
      if (literal != nullptr && literal->value.is_integer()) return std::to_string(literal->value.as_integer());
      return plan_expression_text(arguments_[i]);
    };
    std::string details = "SEARCH ";
    details += variable_as_written(node_.name());
    details += " IN (VECTOR INDEX ";
    details += written(0);
    details += ".";
    details += written(1);
    details += " LIMIT ";
    details += written(3);
    details += ")";
    if (score_) {
      details += " SCORE AS ";
      details += variable_as_written(score_->name());
    }
    return {"VectorSearch", std::move(details), {}};
  }

 private:
  static constexpr std::string_view kName = "db.index.vector.queryNodes";

  EvalResult<std::vector<std::pair<NodeId, float>>> search(const GraphStore& store) const {
    const Record empty;
    // Without an argument row the expressions are evaluated over an empty record.
    const Record& row = argument_ != nullptr && argument_->row ? *argument_->row : empty;
    auto args = ProcedureArguments::evaluate(*procedure_signature(kName), arguments_, row, store);
    if (!args) return std::unexpected(std::move(args.error()));
    // The results of text() and integer() are dereferenced unchecked, so this relies on evaluate()
    // having rejected arguments of the wrong kind.
    const Label label(std::string(*args->text(0)));
    return nearest_nodes(store, label, *args->text(1), args->at(2)->as_vector(),
                         static_cast<uint64_t>(*args->integer(3)));
  }

  std::vector<Expression> arguments_;
  // Declared before layout_, so it is initialized from the layout parameter before that is moved
  // away; swapping the two members would hand it an empty pointer.
  VariableSlot node_;
  std::optional<VariableSlot> score_;
  std::shared_ptr<const ArgumentRow> argument_;
  std::shared_ptr<const SlotLayout> layout_;
  // Unset means not searched yet; an empty vector means the search ran and found nothing, which
  // ends the rows without a second search.
  std::optional<std::vector<std::pair<NodeId, float>>> found_;
  size_t position_ = 0;
};

}  // namespace

// The arguments must be label, property, query vector and limit, in that order, as they are read
// by index. Without a score variable the rows bind only the node.
OperatorPtr plan_query_nodes(std::vector<Expression> arguments, std::string node_variable,
                             std::optional<std::string> score_variable, std::shared_ptr<const SlotLayout> layout,
                             std::shared_ptr<const ArgumentRow> argument) {
  return std::make_unique<VectorQueryOperator>(std::move(arguments), std::move(node_variable),
                                               std::move(score_variable), std::move(layout), std::move(argument));
}

}  // namespace kestravel
