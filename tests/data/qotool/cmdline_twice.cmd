cmdline
--string
@EXAMPLES@/cmdline-spec.txt
file=a file=b
