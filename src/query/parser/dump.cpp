/*
 * Renders a parsed query tree as text by recursive descent. dump_query starts dump_into with an
 * empty indent; dump_into writes a "name: value" line per clause and per query-level setting that
 * is present, and calls itself with two more spaces of indent for subqueries and union branches.
 * Clause text comes from dump_clause, which picks a helper by kind. Those helpers lead down to
 * dump_pattern, dump_expression and dump_value, and the first two call each other because patterns
 * can hold expressions and expressions can hold patterns. The tree is only read, and the growing
 * output string is the only thing passed along and changed.
 */
#include "query/parser/dump.h"

#include <algorithm>

#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

// The separator is written before each item except the first, so an empty vector gives "" and a
// single item gets no separator. The allocator is a template parameter so that vectors with a
// custom allocator are accepted too.
template <typename T, typename A, typename F>
std::string join(const std::vector<T, A>& items, F&& f, std::string_view sep = ", ") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += f(items[i]);
  }
  return out;
}

// Sorts pointers to the entries by key, which avoids copying values and makes the text independent
// of the map's iteration order: entries b=2, a=1 print as {a: 1, b: 2}. Keys are written as they
// are, while values go through dump_value, so nested maps are sorted as well.
std::string dump_map(const PropertyMap& m) {
  std::vector<const PropertyMap::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += entries[i]->first + ": " + dump_value(entries[i]->second);
  }
  return out + "}";
}

// The leading "+" sets these computed properties apart from the literal map that dump_map prints.
// Entries keep their stored order; nothing is sorted here.
std::string dump_prop_exprs(const PropertyExpressions& entries) {
  return "+{" + join(entries, [](const auto& e) { return e.first + ": " + dump_expression(e.second); }) +
         "}";
}

// Variable and labels form one unbroken head, and the parts that exist are then joined by spaces.
// Variable n with labels A and B and a property x=1 gives (n:A:B {x: 1}); a node with nothing set
// gives ().
std::string dump_node(const NodePattern& n) {
  std::vector<std::string> pieces;
  std::string head = n.variable.value_or("");
  for (const auto& l : n.labels) head += ":" + l;
  if (!head.empty()) pieces.push_back(head);
  if (n.properties) pieces.push_back(dump_map(*n.properties));
  if (!n.property_expressions.empty()) pieces.push_back(dump_prop_exprs(n.property_expressions));
  if (n.properties_expression) pieces.push_back(dump_expression(*n.properties_expression));
  return "(" + join(pieces, [](const std::string& s) { return s; }, " ") + ")";
}

std::string dump_relationship(const RelationshipPattern& r) {
  std::vector<std::string> pieces;
  std::string head = r.variable.value_or("");
  if (!r.types.empty()) head += ":" + join(r.types, [](const std::string& s) { return s; }, "|");
  // A missing bound is left blank but the dots always stay: min 1 and max 3 give *1..3, min 2
  // alone gives *2.., and a range with no bounds gives *.. instead of vanishing.
  if (r.range) {
    head += "*";
    if (r.range->min) head += std::to_string(*r.range->min);
    head += "..";
    if (r.range->max) head += std::to_string(*r.range->max);
  }
  if (!head.empty()) pieces.push_back(head);
  if (r.properties) pieces.push_back(dump_map(*r.properties));
  if (!r.property_expressions.empty()) pieces.push_back(dump_prop_exprs(r.property_expressions));
  if (r.properties_expression) pieces.push_back(dump_expression(*r.properties_expression));
  // Brackets appear only if there is something to put in them, so a bare outgoing relationship
  // prints as --> and one with variable r and type T as -[r:T]->.
  std::string detail = pieces.empty() ? "" : "[" + join(pieces, [](const std::string& s) { return s; }, " ") + "]";
  switch (r.direction) {
    case RelationshipDirection::Outgoing: return "-" + detail + "->";
    case RelationshipDirection::Incoming: return "<-" + detail + "-";
    case RelationshipDirection::Both: return "-" + detail + "-";
  }
  return detail;
}

// The wrapping order matters: the path function goes around the whole chain first and the variable
// is put in front last, giving p = shortestPath((a)-->(b)).
std::string dump_part(const PatternPart& p) {
  std::string body = dump_node(p.start);
  for (const auto& step : p.chain) body += dump_relationship(step.relationship) + dump_node(step.node);
  if (p.shortest_path == ShortestPathKind::Shortest) body = "shortestPath(" + body + ")";
  if (p.shortest_path == ShortestPathKind::AllShortest) body = "allShortestPaths(" + body + ")";
  if (p.variable) body = *p.variable + " = " + body;
  return body;
}

std::string opt_expr(const ExprBox& b) { return b ? dump_expression(*b) : std::string("<none>"); }

}  // namespace

// Arrays and maps recurse back into this function. The default branch hands every kind not listed
// to the value's own fmt_debug, so a newly added kind still compiles and prints without a case
// here.
std::string dump_value(const PropertyValue& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return "null";
    case PropertyKind::Boolean: return v.as_boolean() ? "true" : "false";
    case PropertyKind::Integer: return std::to_string(v.as_integer());
    case PropertyKind::Float: return format_float_debug(v.as_float());
    case PropertyKind::String: return debug_quote(v.as_string());
    case PropertyKind::Array: return "[" + join(v.as_array(), [](const PropertyValue& e) { return dump_value(e); }) + "]";
    case PropertyKind::Map: return dump_map(v.as_map());
    case PropertyKind::Vector:
      return "Vector([" + join(v.as_vector(), [](float f) { return format_float32_debug(f); }) + "])";
    default: return v.fmt_debug();
  }
}

std::string dump_pattern(const Pattern& p) { return join(p, dump_part); }

// Visits the node variant with one generic lambda. The if constexpr chain discards the branches
// that don't match, which is what lets each branch use members that only its own node type has.
// Unary and binary operations are always parenthesised, so the tree's grouping is visible without
// precedence rules: a + b * c parsed the usual way prints as (a + (b * c)).
std::string dump_expression(const Expression& e) {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::PropertyAccess>) {
          // A base expression takes priority; the variable name is used only when there is no
          // base.
          if (n.base) return "(" + dump_expression(*n.base) + ")." + n.property;
          return n.variable + "." + n.property;
        } else if constexpr (std::is_same_v<T, ast::Literal>) {
          return dump_value(n.value);
        } else if constexpr (std::is_same_v<T, ast::BinaryOp>) {
          return "(" + opt_expr(n.left) + " " + std::string(binary_operator_text(n.op)) + " " +
                 opt_expr(n.right) + ")";
        } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
          switch (n.op) {
            case UnaryOperator::Not: return "(NOT " + opt_expr(n.operand) + ")";
            case UnaryOperator::Negate: return "(-" + opt_expr(n.operand) + ")";
            case UnaryOperator::IsNull: return "(" + opt_expr(n.operand) + " IS NULL)";
            case UnaryOperator::IsNotNull: return "(" + opt_expr(n.operand) + " IS NOT NULL)";
          }
          return "?";
        } else if constexpr (std::is_same_v<T, ast::FunctionCall>) {
          // The star form returns early, so neither DISTINCT nor arguments are printed with it.
          if (n.star) return n.name + "(*)";
          return n.name + "(" + (n.distinct ? "DISTINCT " : "") +
                 join(n.args, [](const Expression& a) { return dump_expression(a); }) + ")";
        } else if constexpr (std::is_same_v<T, ast::Variable>) {
          return n.name;
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          std::string out = "(CASE";
          if (n.subject) out += " " + dump_expression(*n.subject);
          for (const auto& alt : n.alternatives)
            out += " WHEN " + opt_expr(alt.when) + " THEN " + opt_expr(alt.then);
          if (n.else_expr) out += " ELSE " + dump_expression(*n.else_expr);
          return out + " END)";
        } else if constexpr (std::is_same_v<T, ast::Index>) {
          return opt_expr(n.container) + "[" + opt_expr(n.index) + "]";
        } else if constexpr (std::is_same_v<T, ast::Slice>) {
          return opt_expr(n.container) + "[" + (n.from ? dump_expression(*n.from) : "") + ".." +
                 (n.to ? dump_expression(*n.to) : "") + "]";
        } else if constexpr (std::is_same_v<T, ast::PatternExists>) {
          return "EXISTS { " + dump_pattern(n.patterns) +
                 (n.filter ? " WHERE " + dump_expression(*n.filter) : "") + " }";
        } else if constexpr (std::is_same_v<T, ast::ListComprehension>) {
          return "[" + n.variable + " IN " + opt_expr(n.list) +
                 (n.filter ? " WHERE " + dump_expression(*n.filter) : "") + " | " +
                 opt_expr(n.projection) + "]";
        } else if constexpr (std::is_same_v<T, ast::ListPredicate>) {
          return n.kind + "(" + n.variable + " IN " + opt_expr(n.list) + " WHERE " +
                 opt_expr(n.predicate) + ")";
        } else if constexpr (std::is_same_v<T, ast::Reduce>) {
          return "reduce(" + n.accumulator + " = " + opt_expr(n.init) + ", " + n.variable + " IN " +
                 opt_expr(n.list) + " | " + opt_expr(n.expression) + ")";
        } else if constexpr (std::is_same_v<T, ast::PatternComprehension>) {
          return "[" + dump_pattern(n.patterns) +
                 (n.filter ? " WHERE " + dump_expression(*n.filter) : "") + " | " +
                 opt_expr(n.projection) + "]";
        } else if constexpr (std::is_same_v<T, ast::PathVariable>) {
          return "Path(" + n.name + ")";
        } else {
          // Catches every alternative not named above and needs only a name member. A new node
          // type that has one would compile and print as $name, so give it a branch of its own
          // before this one.
          return "$" + n.name;
        }
      },
      e.node);
}

namespace {

// The star comes first and gets its own separator only when items follow: star plus item a aliased
// b gives "*, a AS b".
std::string dump_items(const std::vector<ProjectionItem>& items, bool star) {
  std::string out = star ? "*" : "";
  if (star && !items.empty()) out += ", ";
  return out + join(items, [](const ProjectionItem& i) {
           return dump_expression(i.expression) + (i.alias ? " AS " + *i.alias : "");
         });
}

std::string dump_sort(const std::vector<SortItem>& items) {
  return join(items, [](const SortItem& s) {
    return dump_expression(s.expression) + (s.ascending ? " ASC" : " DESC");
  });
}

// Shared by WITH and RETURN. Literal counts and expression forms of SKIP and LIMIT live in
// separate fields, each tested on its own.
std::string dump_projection(const Projection& p) {
  std::string out = (p.distinct ? "DISTINCT " : "") + dump_items(p.items, p.star);
  if (p.order_by) out += " ORDER BY " + dump_sort(*p.order_by);
  if (p.skip) out += " SKIP " + std::to_string(*p.skip);
  if (p.skip_expression) out += " SKIP " + dump_expression(*p.skip_expression);
  if (p.limit) out += " LIMIT " + std::to_string(*p.limit);
  if (p.limit_expression) out += " LIMIT " + dump_expression(*p.limit_expression);
  return out;
}

std::string dump_with(const WithClause& w) {
  std::string out = "WITH " + dump_projection(w);
  if (w.where_clause) out += " WHERE " + dump_expression(*w.where_clause);
  return out;
}

std::string dump_match(const MatchClause& m) {
  std::string out = std::string(m.optional ? "OPTIONAL MATCH " : "MATCH ") + dump_pattern(m.patterns);
  // The search block has its own WHERE and LIMIT inside the parentheses; the WHERE appended after
  // it belongs to the MATCH as a whole.
  if (m.search) {
    const SearchClause& s = *m.search;
    out += " SEARCH " + s.variable + " IN (VECTOR INDEX " + s.index_name + " FOR " +
           dump_expression(s.query_vector);
    if (s.where_clause) out += " WHERE " + dump_expression(*s.where_clause);
    out += " LIMIT " + dump_expression(s.limit) + ")";
    if (s.score_variable) out += " SCORE AS " + *s.score_variable;
  }
  if (m.where_clause) out += " WHERE " + dump_expression(*m.where_clause);
  return out;
}

std::string dump_set_items(const std::vector<SetItem>& items) {
  // The value is rendered here and passed in as text, so set_item_to_string receives the same
  // expression format used elsewhere in the dump.
  return join(items, [](const SetItem& s) { return set_item_to_string(s, dump_expression(s.value)); });
}

std::string dump_remove_items(const std::vector<RemoveItem>& items) {
  return join(items, [](const RemoveItem& r) { return remove_item_to_string(r); });
}

std::string dump_delete(const DeleteClause& d) {
  return std::string(d.detach ? "DETACH DELETE " : "DELETE ") +
         join(d.expressions, [](const Expression& e) { return dump_expression(e); });
}

std::string dump_unwind(const UnwindClause& u) {
  return "UNWIND " + dump_expression(u.expression) + " AS " + u.variable;
}

std::string dump_merge(const MergeClause& m) {
  std::string out = "MERGE " + dump_pattern(m.pattern);
  if (!m.on_create.empty()) out += " ON CREATE SET " + dump_set_items(m.on_create);
  if (!m.on_match.empty()) out += " ON MATCH SET " + dump_set_items(m.on_match);
  return out;
}

// Declared early because dump_foreach and dump_clause call each other.
std::string dump_clause(const Clause& c);

// Body clauses are placed on the same line, separated by spaces, and nested FOREACH clauses
// recurse through dump_clause.
std::string dump_foreach(const ForeachClause& f) {
  std::string out = "FOREACH (" + f.variable + " IN " + dump_expression(f.list) + " |";
  for (const Clause& c : f.body) out += " " + dump_clause(c);
  return out + ")";
}

std::string dump_call(const CallClause& c) {
  std::string out = "CALL " + c.procedure + "(" +
                    join(c.arguments, [](const Expression& e) { return dump_expression(e); }) + ")";
  if (!c.yield_items.empty()) {
    out += " YIELD " + join(c.yield_items, [](const YieldItem& y) {
             return y.field + (y.alias ? " AS " + *y.alias : "");
           });
  }
  if (c.where_clause) out += " WHERE " + dump_expression(*c.where_clause);
  return out;
}

void dump_into(const ParsedQuery& q, const std::string& indent, std::string& out);

void line(std::string& out, const std::string& indent, std::string_view name, const std::string& value) {
  out += indent;
  out += name;
  out += ": ";
  out += value;
  out += "\n";
}

// Each case dereferences the result of as<> unchecked, so the kind and the concrete clause type
// must agree.
std::string dump_clause(const Clause& c) {
  switch (c.kind()) {
    case ClauseKind::Match: return dump_match(*c.as<MatchClause>());
    case ClauseKind::Unwind: return dump_unwind(*c.as<UnwindClause>());
    case ClauseKind::Call: return dump_call(*c.as<CallClause>());
    case ClauseKind::With: return dump_with(*c.as<WithClause>());
    case ClauseKind::Return: return "RETURN " + dump_projection(*c.as<ReturnClause>());
    case ClauseKind::Create: return "CREATE " + dump_pattern(c.as<CreateClause>()->pattern);
    case ClauseKind::Merge: return dump_merge(*c.as<MergeClause>());
    case ClauseKind::Set: return "SET " + dump_set_items(c.as<SetClause>()->items);
    case ClauseKind::Remove: return "REMOVE " + dump_remove_items(c.as<RemoveClause>()->items);
    case ClauseKind::Delete: return dump_delete(*c.as<DeleteClause>());
    case ClauseKind::Foreach: return dump_foreach(*c.as<ForeachClause>());
    // Only a marker: the inner query spans several lines, so dump_into writes it, indented, below
    // this one.
    case ClauseKind::Subquery: return "CALL { ... }";
  }
  return "?";
}

// Appends to out in a fixed order: clauses, schema commands, flags, parameters, then union
// branches. Settings that are absent or false produce no line, so a plain query shows little
// beyond its clauses.
void dump_into(const ParsedQuery& q, const std::string& indent, std::string& out) {
  const std::string inner = indent + "  ";
  for (const Clause& c : q.clauses) {
    line(out, indent, "clause", dump_clause(c));
    // Here as<> doubles as the type test, yielding null for other clauses. The subquery's own
    // query pointer is dereferenced directly and must be set.
    if (const auto* sub = c.as<SubqueryClause>()) dump_into(*sub->query, inner, out);
  }
  if (q.create_vector_index) {
    const auto& v = *q.create_vector_index;
    // The name and its trailing space appear only if the index is named, as in "idx L.p
    // dimensions=3 similarity=s" against "L.p dimensions=3 similarity=s".
    line(out, indent, "create_vector_index",
         (v.name ? *v.name + " " : "") + v.label + "." + v.property +
             " dimensions=" + std::to_string(v.dimensions) + " similarity=" + v.similarity);
  }
  if (q.create_index) {
    const auto& c = *q.create_index;
    line(out, indent, "create_index",
         c.label + " property=" + c.property + " properties=[" +
             join(c.properties, [](const std::string& s) { return s; }) + "]");
  }
  if (q.drop_index) line(out, indent, "drop_index", q.drop_index->label + " " + q.drop_index->property);
  if (q.create_constraint) {
    const auto& c = *q.create_constraint;
    line(out, indent, "create_constraint", c.variable + ":" + c.label + "." + c.property);
  }
  if (q.show_indexes) line(out, indent, "show_indexes", "true");
  if (q.show_vector_indexes) line(out, indent, "show_vector_indexes", "true");
  if (q.show_constraints) line(out, indent, "show_constraints", "true");
  if (q.profile) line(out, indent, "profile", "true");
  if (q.explain) line(out, indent, "explain", "true");
  if (!q.parameters.empty()) line(out, indent, "parameters", dump_map(q.parameters));
  // Each branch gets a header saying whether duplicates are kept (UNION ALL) or not, followed by
  // its full dump one level deeper.
  for (const auto& u : q.union_parts) {
    out += indent + (u.all ? "union_parts: UNION ALL\n" : "union_parts: UNION\n");
    dump_into(*u.query, inner, out);
  }
}

}  // namespace

// A query with nothing set gives an empty string; otherwise the text ends with a newline, since
// every entry written by dump_into does.
std::string dump_query(const ParsedQuery& q) {
  std::string out;
  dump_into(q, "", out);
  return out;
}

}  // namespace kestravel
