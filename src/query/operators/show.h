// The listings: SHOW INDEXES, SHOW CONSTRAINTS and SHOW VECTOR INDEXES
// (and, in schema_procedures.h, the schema procedures, which share the
// pull pattern). A listing builds its whole row list on its first pull,
// from the store as it is then, and hands the rows out over the following
// pulls; then the end, until reset() drops the list and the next pull lists
// again. Read operators: they never change the store, never fail, and
// behave alike on the read and write paths (next_mut is next).
//
// Every binding is a property value: a String for texts, an Integer for
// numbers. Rows hold only the names listed; the order of rows within one
// manager's listing is that manager's, which is not defined.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/row_buffer.h"

namespace kestravel {

// The shared pull pattern of the listings.
class ListingOperator : public PhysicalOperator {
 public:
  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  void reset() override { rows_.clear(); }
  bool is_mutating() const override { return false; }
  // The operator's name, no details, no children.
  PlanDescription describe() const override { return {name_, "", {}}; }

 protected:
  // Rows are made with `layout` (nullptr: by name).
  ListingOperator(std::string name, std::shared_ptr<const SlotLayout> layout)
      : name_(std::move(name)), layout_(std::move(layout)) {}
  // The whole listing, from the store as it is now.
  virtual std::vector<Record> build_rows(const GraphStore& store) const = 0;
  // A new row of the operator's layout.
  Record new_row() const { return Record(layout_); }

 private:
  std::string name_;
  std::shared_ptr<const SlotLayout> layout_;
  RowBuffer rows_;
};

// SHOW INDEXES: "label", "property", "type": one row per property index
// ("BTREE", unique constraints' indexes included), then one per vector
// index ("VECTOR"). EXPLAIN: "ShowIndexes".
class ShowIndexesOperator final : public ListingOperator {
 public:
  explicit ShowIndexesOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("ShowIndexes", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

// SHOW CONSTRAINTS: "label", "property", "type" ("UNIQUE"), one row per
// unique constraint. EXPLAIN: "ShowConstraints".
class ShowConstraintsOperator final : public ListingOperator {
 public:
  explicit ShowConstraintsOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("ShowConstraints", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

// SHOW VECTOR INDEXES: one row per vector index: "name" ({label}_{property}),
// "label", "property", "dimensions", "similarity" ("L2", "Cosine" or
// "InnerProduct"), "vectors" (the vectors the index can return now: a
// deleted node's vectors are gone) and "type" ("VECTOR"); an index dropped
// between the listing and its fetch leaves out dimensions, similarity and
// vectors. EXPLAIN: "ShowVectorIndexes".
class ShowVectorIndexesOperator final : public ListingOperator {
 public:
  explicit ShowVectorIndexesOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("ShowVectorIndexes", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

}  // namespace kestravel
