/*
 * Writes n * n positions, then as many texture coordinates and normals in the same row order, so
 * that one index serves all three in a face corner. Two triangles per grid cell follow. Each of
 * these lines is built in a fixed buffer with to_chars, whose output does not depend on the
 * locale, and is then written out whole.
 */
#pragma once
// Writes a height-field grid in the accepted OBJ subset: positions, normals, texture
// coordinates and several "usemtl" groups, with an MTL file beside it that names no textures.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace tazo::bench {

struct GeneratedModel {
  std::string obj_path;
  std::size_t triangles = 0;
  std::size_t bytes = 0;
};

// Needs n of at least 2 and groups of at least 1, since n - 1 and groups are divisors. If the file
// cannot be opened, the result has its path set and zero counts.
inline GeneratedModel write_grid_model(const std::string& folder, const std::string& name, int n,
                                       int groups) {
  GeneratedModel m;
  m.obj_path = folder + "/" + name + ".obj";
  std::FILE* out = std::fopen(m.obj_path.c_str(), "wb");
  if (!out) return m;
  char line[256];
  auto put_float = [](char*& p, double v) {
    *p++ = ' ';
    p = std::to_chars(p, p + 32, v, std::chars_format::fixed, 6).ptr;
  };
  auto emit = [&](char* end) { std::fwrite(line, 1, static_cast<std::size_t>(end - line), out); };
  std::fprintf(out, "# generated grid %dx%d\nmtllib %s.mtl\no %s\n", n, n, name.c_str(), name.c_str());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = i * 0.01 - 5.0, y = j * 0.01 - 5.0;
      const double z = std::sin(x * 1.7) * std::cos(y * 1.3) * 0.75;
      char* p = line;
      *p++ = 'v';
      // The height z goes into the middle slot, which makes the second axis point up.
      put_float(p, x), put_float(p, z), put_float(p, y);
      *p++ = '\n';
      emit(p);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      char* p = line;
      *p++ = 'v', *p++ = 't';
      put_float(p, double(i) / (n - 1)), put_float(p, double(j) / (n - 1));
      *p++ = '\n';
      emit(p);
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // These normals follow waves of their own, not the slope of the surface; dividing by len
      // gives them unit length.
      const double a = std::sin(i * 0.05), b = std::cos(j * 0.05);
      const double len = std::sqrt(a * a + b * b + 1.0);
      char* p = line;
      *p++ = 'v', *p++ = 'n';
      put_float(p, a / len), put_float(p, 1.0 / len), put_float(p, b / len);
      *p++ = '\n';
      emit(p);
    }
  }
  // Rounds up so that no more than `groups` materials appear: n = 11 with 3 groups gives 12 / 3 =
  // 4, so the ten cell rows split into 4, 4 and 2.
  const int rows_per_group = (n - 1 + groups - 1) / groups;
  auto corner = [](char*& p, int k) {
    *p++ = ' ';
    for (int part = 0; part < 3; ++part) {
      if (part) *p++ = '/';
      p = std::to_chars(p, p + 12, k).ptr;
    }
  };
  for (int i = 0; i + 1 < n; ++i) {
    if (i % rows_per_group == 0) std::fprintf(out, "usemtl material%d\n", i / rows_per_group);
    for (int j = 0; j + 1 < n; ++j) {
      // OBJ counts from 1. For n = 3, i = 1, j = 0 the corners are 4, 5, 7 and 8; both triangles
      // share the edge from b to c and wind the same way.
      const int a = i * n + j + 1, b = a + 1, c = a + n, d = c + 1;
      char* p = line;
      *p++ = 'f';
      corner(p, a), corner(p, c), corner(p, b);
      *p++ = '\n';
      emit(p);
      p = line;
      *p++ = 'f';
      corner(p, b), corner(p, c), corner(p, d);
      *p++ = '\n';
      emit(p);
      m.triangles += 2;
    }
  }
  // Must come before fclose; the position equals the size because the file was written from its
  // start in binary mode.
  m.bytes = static_cast<std::size_t>(std::ftell(out));
  std::fclose(out);
  return m;
}

}  // namespace tazo::bench
