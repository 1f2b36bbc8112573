cmdline
@DATA@/cmdline/bad-spec.txt
