// The mock procedures: CALL test.<anything>(...), for tests of the query
// layer. MockProcedureOperator is a leaf that gives at most one row between
// resets, echoing its arguments:
//   - "test.donothing" (in any letter case) gives no row;
//   - otherwise the row binds the output names in order: the columns the
//     planner chose when there are any, else mock_procedure_fields. Name i
//     gets argument i evaluated against the argument row the operator is
//     given (the row before the CALL), or an empty row, or null when there
//     is no argument i.
// An argument that fails to evaluate fails the pull with the evaluator's
// error; the next pull then ends. Read and write pulls behave alike.
// EXPLAIN: "MockProcedure" with the procedure name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

struct ArgumentRow;

// The names a mock procedure binds without chosen columns: "label" for
// test.labels; "city" and "country_code" for two arguments (test.my.proc:
// two or more); else "out".
std::vector<std::string> mock_procedure_fields(std::string_view procedure_name, size_t arguments);

class MockProcedureOperator final : public PhysicalOperator {
 public:
  MockProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                        std::vector<std::string> columns, std::shared_ptr<const ArgumentRow> argument = nullptr);

  RowResult next(const GraphStore& store) override;
  void reset() override { done_ = false; }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override { return {"MockProcedure", procedure_name_, {}}; }

 private:
  std::string procedure_name_;
  std::vector<Expression> arguments_;
  std::shared_ptr<const ArgumentRow> argument_;
  // The output names, settled at construction.
  std::vector<std::string> names_;
  bool answers_nothing_;
  bool done_ = false;
};

}  // namespace kestravel
