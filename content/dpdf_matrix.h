// DPDF_Matrix: a PDF transformation matrix [a b c d e f]; a point (x, y)
// maps to (a*x + c*y + e, b*x + d*y + f).
//
// The six members and their order are part of the binary interface.
#pragma once

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"

class OSTREL_API DPDF_Matrix {
 public:
  OSTREL_ALLOC_OPERATORS

  double a, b, c, d, e, f;

  DPDF_Matrix();  // identity
  DPDF_Matrix(double a, double b, double c, double d, double e, double f);
  explicit DPDF_Matrix(const double* six);
  DPDF_Matrix(const DPDF_Matrix&) = default;
  DPDF_Matrix& operator=(const DPDF_Matrix&) = default;

  DPDF_Matrix& Reset();
  DPDF_Matrix& Set(double a, double b, double c, double d, double e, double f);
  DPDF_Matrix& Load_From(const double* six);

  // this := this x m: this matrix's mapping first, then m's.
  DPDF_Matrix& Multiply(const DPDF_Matrix& m);
  // this := m x this: m's mapping first. The rule of "cm".
  DPDF_Matrix& MultiplyR(const DPDF_Matrix& m);
  // this := [1 0 0 1 tx ty] x this: moves the origin by (tx, ty) in this
  // matrix's own space, as the text positioning operators need.
  DPDF_Matrix& Translate(double tx, double ty);
};
