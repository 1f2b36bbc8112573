cmdline
--string
@EXAMPLES@/cmdline-options.txt
file=a file=b
