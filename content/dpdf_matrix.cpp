/*
 * Builds, combines and shifts six-number affine matrices in place; the changing methods return the
 * matrix itself, so calls can be chained.
 */
#include "content/dpdf_matrix.h"

DPDF_Matrix::DPDF_Matrix() : a(1), b(0), c(0), d(1), e(0), f(0) {}

DPDF_Matrix::DPDF_Matrix(double a_, double b_, double c_, double d_, double e_, double f_)
    : a(a_), b(b_), c(c_), d(d_), e(e_), f(f_) {}

// Starting from the identity gives a null pointer a defined result, since Load_From then writes
// nothing.
DPDF_Matrix::DPDF_Matrix(const double* six) : DPDF_Matrix() { Load_From(six); }

DPDF_Matrix& DPDF_Matrix::Reset() { return Set(1, 0, 0, 1, 0, 0); }

DPDF_Matrix& DPDF_Matrix::Set(double a_, double b_, double c_, double d_, double e_, double f_) {
  a = a_;
  b = b_;
  c = c_;
  d = d_;
  e = e_;
  f = f_;
  return *this;
}

// Null leaves the matrix as it is.
DPDF_Matrix& DPDF_Matrix::Load_From(const double* v) {
  if (!v) return *this;
  return Set(v[0], v[1], v[2], v[3], v[4], v[5]);
}

// Both products read m in full before writing, so m may be this matrix.
DPDF_Matrix& DPDF_Matrix::Multiply(const DPDF_Matrix& m) {
  return Set(a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d,
             e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f);
}

// With this at [2 0 0 2 10 20] and m at [1 0 0 1 5 0], e becomes 5*2 + 0*0 + 10 = 20; Multiply
// would give 10*1 + 20*0 + 5 = 15.
DPDF_Matrix& DPDF_Matrix::MultiplyR(const DPDF_Matrix& m) {
  return Set(m.a * a + m.b * c, m.a * b + m.b * d, m.c * a + m.d * c, m.c * b + m.d * d,
             m.e * a + m.f * c + e, m.e * b + m.f * d + f);
}

// A translation on the left cannot change a to d, so updating e and f alone matches MultiplyR.
DPDF_Matrix& DPDF_Matrix::Translate(double tx, double ty) {
  e += tx * a + ty * c;
  f += tx * b + ty * d;
  return *this;
}
