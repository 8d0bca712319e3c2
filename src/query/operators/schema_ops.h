// The schema statement operators: CREATE INDEX (one property, or several:
// one ordinary index per property), DROP INDEX, CREATE CONSTRAINT (unique)
// and CREATE VECTOR INDEX. Each is the whole plan of its statement: a leaf
// that carries the statement out on its first write pull and returns one
// row (an empty row; CREATE VECTOR INDEX binds "indexed"), then the end
// until reset(), which lets the statement run again.
//
// Read pulls (next, next_batch with n > 0) fail with the operator's
// RuntimeError and change nothing. A failed statement changes nothing and
// leaves the operator unexecuted. is_mutating() is true.
//
// Filling an index looks at the call's stop (query/eval/deadline.h) as it
// goes; a stopped CREATE INDEX or CREATE VECTOR INDEX fails with the stop's
// error and leaves no index it made (an index the pair had before stays as
// it was). CREATE CONSTRAINT looks at it while it searches for duplicates,
// before it changes anything.
//
// Filling a new index reads the nodes of the label (GraphStore::
// nodes_by_label) and each one's value in its record's own property map;
// nodes without the property are passed over, a property holding null
// counts as present.
//
// The operators keep no pointer into the store between pulls; the index
// managers take their own locks inside each call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/operators/operator.h"
#include "vector/manager.h"

namespace kestravel {

// The shared pull protocol of the schema statements.
class SchemaStatementOperator : public PhysicalOperator {
 public:
  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { executed_ = false; }
  bool is_mutating() const override { return true; }

 protected:
  explicit SchemaStatementOperator(std::string read_pull_error) : read_pull_error_(std::move(read_pull_error)) {}
  // Carries the statement out; every check comes before the first change.
  virtual EvalResult<Record> run(GraphStore& store) = 0;

 private:
  std::string read_pull_error_;
  bool executed_ = false;
};

// CREATE INDEX on one property: creates the (label, property) index (an
// existing one is kept) and puts every stored node of the label holding the
// property into it. EXPLAIN: "CreateIndex" with ":{label}({property})".
class CreateIndexOperator final : public SchemaStatementOperator {
 public:
  CreateIndexOperator(std::string label, std::string property);
  PlanDescription describe() const override;

 private:
  EvalResult<Record> run(GraphStore& store) override;
  std::string label_;
  std::string property_;
};

// CREATE INDEX on several properties: one ordinary index per property, in
// order, each filled as CreateIndexOperator fills it; no index over combined
// values. EXPLAIN: "CreateCompositeIndex" with ":{label}({p1, p2, ...})".
class CompositeCreateIndexOperator final : public SchemaStatementOperator {
 public:
  CompositeCreateIndexOperator(std::string label, std::vector<std::string> properties);
  PlanDescription describe() const override;

 private:
  EvalResult<Record> run(GraphStore& store) override;
  std::string label_;
  std::vector<std::string> properties_;
};

// DROP INDEX: drops the pair's index, or fails with "Index on
// :{label}({property}) does not exist". A unique constraint on the pair
// stays. EXPLAIN: "DropIndex" with ":{label}({property})".
class DropIndexOperator final : public SchemaStatementOperator {
 public:
  DropIndexOperator(std::string label, std::string property);
  PlanDescription describe() const override;

 private:
  EvalResult<Record> run(GraphStore& store) override;
  std::string label_;
  std::string property_;
};

// DROP CONSTRAINT name: constraints are kept without names, so there is
// none to drop: fails with "Constraint {name} does not exist: constraints
// have no names here, and none can be dropped" (IF EXISTS alike: the
// statement keeps no such flag). EXPLAIN: "DropConstraint" with the name.
class DropConstraintOperator final : public SchemaStatementOperator {
 public:
  explicit DropConstraintOperator(std::string name);
  PlanDescription describe() const override;

 private:
  EvalResult<Record> run(GraphStore& store) override;
  std::string name_;
};

// CREATE CONSTRAINT (unique): fails with "Cannot create unique constraint:
// duplicate value {debug} for :{label}({property})" when two stored nodes of
// the label hold equal non-null values (equal as the constraint compares
// them: 30 and 30.0 are one value; nulls and NaNs never clash); otherwise
// creates the constraint (and with it the pair's index) and enters every
// stored node holding the property. EXPLAIN: "CreateConstraint" with
// "UNIQUE :{label}({property})".
class CreateConstraintOperator final : public SchemaStatementOperator {
 public:
  CreateConstraintOperator(std::string label, std::string property);
  PlanDescription describe() const override;

 private:
  EvalResult<Record> run(GraphStore& store) override;
  std::string label_;
  std::string property_;
};

// CREATE VECTOR INDEX: the similarity, in any letter case, is "l2" or
// "cosine" (else "Unsupported similarity metric: {similarity}", nothing
// changes). Creates the index, replacing one the pair has (a refusal of the
// vector index manager is the GraphError with its text), then adds each
// stored node of the label whose property is a Vector of `dimensions`
// components, or an Array whose Integer and Float elements (other elements
// left out) number `dimensions`. The row binds "indexed" to the number of
// vectors the index accepted (a vector it refuses, such as one with a NaN
// component, is not counted). EXPLAIN: "CreateVectorIndex" with
// ":{label}({property})".
class CreateVectorIndexOperator final : public SchemaStatementOperator {
 public:
  CreateVectorIndexOperator(std::string label, std::string property, std::string similarity, uint64_t dimensions);
  PlanDescription describe() const override;

 private:
  EvalResult<Record> run(GraphStore& store) override;
  std::string label_;
  std::string property_;
  std::string similarity_;
  std::optional<DistanceMetric> metric_;  // of similarity_, none when unsupported
  uint64_t dimensions_;
};

}  // namespace kestravel
