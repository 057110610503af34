/* SPDX-License-Identifier: MIT */
/* A shared library that loads but is no filter: it has no entry table. */
int not_a_filter(void) { return 0; }
