/*
 * Turns the patterns of CREATE clauses into specs and operators, and refuses patterns that
 * creation cannot carry out. plan_create runs check_create_patterns first and then takes one of
 * two routes: a fixed chain of nodes followed by edges when no property has to be computed, or a
 * per-row operator fed by a single row. The fixed chain relies on that check, since it tests
 * neither for undirected relationships nor for labels on a repeated name. The two redeclaration
 * checks stand apart and look at one clause at a time.
 */
#include "query/planner/create_planning.h"

#include <unordered_map>
#include <utility>

#include "graph/firm_hash_map.h"
#include "query/operators/create.h"
#include "query/operators/scans.h"
#include "query/planner/match_start.h"
#include "query/parser/expression_text.h"
#include "query/planner/planner.h"

namespace kestravel {

namespace {

bool has_labels_or_properties(const NodePattern& node) {
  return !node.labels.empty() || node.properties.has_value();
}

// Calls f(node) for the start node and each hop's node of every part, in
// pattern order.
template <typename F>
void for_each_node(std::span<const Pattern> clauses, F&& f) {
  for (const Pattern& clause : clauses) {
    for (const PatternPart& part : clause) {
      f(part.start);
      for (const PatternStep& step : part.chain) f(step.node);
    }
  }
}

// Property expressions are what force the per-row plan: a single one on any node or relationship
// of any clause is enough. plan_constant_create reads only the constant property maps, so it must
// not be reached while this holds.
bool has_computed_properties(const std::vector<Pattern>& clauses) {
  bool computed = false;
  for (const Pattern& clause : clauses) {
    for (const PatternPart& part : clause) {
      computed |= !part.start.property_expressions.empty();
      for (const PatternStep& step : part.chain) {
        computed |= !step.node.property_expressions.empty() ||
                    !step.relationship.property_expressions.empty();
      }
    }
  }
  return computed;
}

CreateNodeSpec node_spec(const NodePattern& node, std::optional<std::string> name) {
  CreateNodeSpec spec;
  spec.labels = node.labels;
  spec.properties = node.properties.value_or(PropertyMap{});
  spec.variable = std::move(name);
  return spec;
}

// The fixed chain for patterns whose properties are all constants: every
// node once, then one CreateEdgeOperator per relationship.
PlannedQuery plan_constant_create(const std::vector<Pattern>& clauses) {
  uint64_t counter = 0;
  std::vector<CreateNodeSpec> nodes;
  std::vector<CreateEdgeSpec> edges;
  std::vector<std::string> columns;
  PlanScope created;
  // The node's name; creates it unless this call made it already.
  auto place = [&](const NodePattern& node, bool needs_name) -> std::optional<std::string> {
    // Only the first occurrence of a name adds a spec and a column, and its labels and properties
    // are the ones kept. Nothing is lost by that, because check_create_patterns has already
    // refused a later occurrence that carries its own.
    if (node.variable) {
      if (created.insert(*node.variable).second) {
        nodes.push_back(node_spec(node, node.variable));
        columns.push_back(*node.variable);
      }
      return node.variable;
    }
    std::optional<std::string> name;
    // An edge spec refers to its ends by name, so an anonymous node in a chain needs a generated
    // one. A lone "()" stays nameless. Generated names are left out of the columns.
    if (needs_name) name = "_create_anon_" + std::to_string(counter++);
    nodes.push_back(node_spec(node, name));
    return name;
  };
  for (const Pattern& clause : clauses) {
    for (const PatternPart& part : clause) {
      // Walks the chain with `before` as the left end of the next relationship. For
      // (a)-[:R]->()<-[:S]-(b), the first step gives a -> _create_anon_0; the second is incoming,
      // so its ends swap and it gives b -> _create_anon_0.
      std::optional<std::string> before = place(part.start, !part.chain.empty());
      for (const PatternStep& step : part.chain) {
        std::optional<std::string> after = place(step.node, true);
        // Holds because a start node with a chain, and each node reached by a step, is placed with
        // needs_name set. Without a chain `before` may be empty, but then it is not read.
        assert(before && after);
        const RelationshipPattern& rel = step.relationship;
        const bool incoming = rel.direction == RelationshipDirection::Incoming;
        CreateEdgeSpec edge;
        edge.source = incoming ? *after : *before;
        edge.target = incoming ? *before : *after;
        edge.edge_type = rel.types.empty() ? default_relationship_type() : rel.types.front();
        edge.properties = rel.properties.value_or(PropertyMap{});
        edge.variable = rel.variable;
        edges.push_back(std::move(edge));
        before = std::move(after);
      }
    }
  }
  OperatorPtr root = std::make_unique<CreateNodeOperator>(std::move(nodes));
  // The node operator becomes the input of the edge operator, which finds both ends by the names
  // the nodes were given. Patterns without relationships need no second operator.
  if (!edges.empty()) root = std::make_unique<CreateEdgeOperator>(std::move(edges), std::move(root));
  return PlannedQuery{std::move(columns), std::move(root), true};
}

}  // namespace

std::string default_relationship_type() { return "RELATED_TO"; }

CreateSpecs build_create_specs(const std::vector<Pattern>& clauses, uint64_t& counter,
                               PlanScope& scope) {
  // The specs are built against a working copy of the scope, in the set type that
  // create_specs_of_patterns takes. Merging it back afterwards lets the caller see the names that
  // joined; inserting those already there changes nothing.
  FirmHashSet<std::string> bound(scope.begin(), scope.end());
  CreateSpecs specs = create_specs_of_patterns(clauses, counter, bound);
  scope.insert(bound.begin(), bound.end());
  return specs;
}

EvalResult<void> check_create_patterns(const std::vector<Pattern>& clauses, bool typed) {
  auto refuse = [](std::string message) {
    return std::unexpected(ExecutionError::planning(std::move(message)));
  };
  PlanScope named;
  // Refuses a node that cannot be created as written.
  auto check_node = [&](const NodePattern& node) -> EvalResult<void> {
    if (node.properties_expression) return unresolved_property_map(*node.properties_expression);
    // The insert has to come before the test for labels and properties, so that a bare occurrence
    // is recorded too. Thus (a:L), (a) passes, while (a), (a:L) is refused: the node is already
    // made by then and the label would be dropped.
    if (node.variable && !named.insert(*node.variable).second &&
        (has_labels_or_properties(node) || !node.property_expressions.empty())) {
      return refuse("Can't create node " + variable_as_written(*node.variable, NameQuotes::Always) +
                    " with labels or properties here — already declared in this CREATE");
    }
    return {};
  };
  for (const Pattern& clause : clauses) {
    for (const PatternPart& part : clause) {
      if (part.variable) return refuse("Unsupported feature: a path variable in CREATE");
      if (auto checked = check_node(part.start); !checked) return checked;
      for (const PatternStep& step : part.chain) {
        const RelationshipPattern& rel = step.relationship;
        // The three typed tests come before the direction test, so with `typed` a relationship
        // that is both untyped and undirected is reported for its missing type.
        if (typed && rel.types.empty()) {
          return refuse("Relationships must have exactly one type when created");
        }
        if (typed && rel.types.size() > 1) {
          return refuse("A single relationship type must be specified for CREATE");
        }
        if (typed && rel.range) {
          return refuse("Variable length relationships cannot be used in CREATE");
        }
        if (rel.direction == RelationshipDirection::Both) {
          return refuse(
              "Cannot create relationship with bidirectional direction. Use -> or <- instead.");
        }
        if (rel.properties_expression) return unresolved_property_map(*rel.properties_expression);
        if (auto checked = check_node(step.node); !checked) return checked;
      }
    }
  }
  return {};
}

EvalResult<PlannedQuery> plan_create(const std::vector<Pattern>& clauses) {
  // Runs untyped, so a relationship written without a type passes here and gets the default type
  // in the constant plan.
  if (auto checked = check_create_patterns(clauses, false); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (!has_computed_properties(clauses)) return plan_constant_create(clauses);

  uint64_t counter = 0;
  PlanScope scope;
  CreateSpecs specs = build_create_specs(clauses, counter, scope);
  std::vector<std::string> columns;
  // Reads the node specs before they are moved into the operator below. The scope test keeps
  // generated names out of the columns, as they never join the scope.
  for (const CreateNodeSpec& node : specs.nodes) {
    if (node.variable && scope.contains(*node.variable)) columns.push_back(*node.variable);
  }
  OperatorPtr root = std::make_unique<PerRowCreateOperator>(
      std::make_unique<SingleRowOperator>(), std::move(specs.nodes), std::move(specs.edges));
  return PlannedQuery{std::move(columns), std::move(root), true};
}

EvalResult<void> check_create_redeclaration(const Pattern& clause) {
  std::unordered_map<std::string, bool> declared;
  std::optional<std::string> failed;
  for_each_node(std::span<const Pattern>(&clause, 1), [&](const NodePattern& node) {
    // The walk cannot be stopped from inside the callback, so once `failed` is set the remaining
    // nodes are skipped and the first offending name is the one reported.
    if (failed || !node.variable) return;
    const bool decorated = has_labels_or_properties(node);
    auto [it, inserted] = declared.try_emplace(*node.variable, decorated);
    if (!inserted && it->second && decorated) {
      failed = *node.variable;
      return;
    }
    it->second = decorated;
  });
  if (failed) {
    return std::unexpected(ExecutionError::planning(
        "Can't create node " + variable_as_written(*failed, NameQuotes::Always) +
        " with labels or properties here — already declared in this CREATE"));
  }
  return {};
}

EvalResult<void> check_pattern_redeclaration(const PlanScope& match_nodes,
                                             const PlanScope& match_relationships,
                                             const Pattern& clause) {
  for (const PatternPart& part : clause) {
    const NodePattern& start = part.start;
    // A bare matched name at the head of a chain is a reference: after MATCH (a), CREATE
    // (a)-[:R]->(b) passes. CREATE (a) alone would create nothing, and CREATE (a:L)-[:R]->(b)
    // would describe a node that already exists, so both are refused.
    if (start.variable && match_nodes.contains(*start.variable) &&
        (part.chain.empty() || has_labels_or_properties(start))) {
      return std::unexpected(ExecutionError::planning(
          "Variable " + variable_as_written(*start.variable, NameQuotes::Always) + " already declared in MATCH"));
    }
    for (const PatternStep& step : part.chain) {
      const auto& var = step.relationship.variable;
      // CREATE makes a new relationship each time, so unlike a node, a relationship name bound by
      // MATCH cannot be reused as a reference.
      if (var && match_relationships.contains(*var)) {
        return std::unexpected(ExecutionError::planning(
            "Variable " + variable_as_written(*var, NameQuotes::Always) + " already declared as a relationship"));
      }
    }
  }
  return {};
}

}  // namespace kestravel
