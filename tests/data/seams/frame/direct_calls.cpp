// Input of the seams.os_calls_found test: the check must name lines 6, 7, 8
// and 9, and none of the others (a comment, a string, a member, an os_
// wrapper, another namespace's function of the same name, a bare call of a
// word the library's own functions use too).
void f(qoxctx *ctx, int fd, void *p) {
  char *q = static_cast<char *>(malloc(16));
  ::close(fd);
  std::free(p);
  pwrite(fd, q, 1, 0);
  // free(p) in a comment
  const char *s = "open(name)";
  ctx->free_qoxctx(ctx, p);
  os_free(q);
  qo::system::rename(ctx, "a", "b");
  close(fd);
}
