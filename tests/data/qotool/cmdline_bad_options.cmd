cmdline
@DATA@/cmdline/bad-options.txt
