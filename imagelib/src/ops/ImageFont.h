// The built-in 8x8 font: 66 glyphs (hyphen, full stop, digits, A-Z, a-z,
// the byte 0xD1 and the byte 0xF1), each 8 rows of one byte, row 0 at the top
// and bit 7 (0x80) the leftmost column.
#ifndef IMAGELIB_IMAGE_FONT_H
#define IMAGELIB_IMAGE_FONT_H

namespace imagelib_detail {

extern const unsigned char car_guion[8], car_dot[8], car_0[8], car_1[8], car_2[8], car_3[8],
    car_4[8], car_5[8], car_6[8], car_7[8], car_8[8], car_9[8], car_A[8], car_B[8], car_C[8],
    car_D[8], car_E[8], car_F[8], car_G[8], car_H[8], car_I[8], car_J[8], car_K[8], car_L[8],
    car_M[8], car_N[8], car_ENE[8], car_O[8], car_P[8], car_Q[8], car_R[8], car_S[8], car_T[8],
    car_U[8], car_V[8], car_W[8], car_X[8], car_Y[8], car_Z[8], car_a[8], car_b[8], car_c[8],
    car_d[8], car_e[8], car_f[8], car_g[8], car_h[8], car_i[8], car_j[8], car_k[8], car_l[8],
    car_m[8], car_n[8], car_ene[8], car_o[8], car_p[8], car_q[8], car_r[8], car_s[8], car_t[8],
    car_u[8], car_v[8], car_w[8], car_x[8], car_y[8], car_z[8];

// The glyph of a character code, or null when the code has none.
const unsigned char* FontGlyph(unsigned char code);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FONT_H
