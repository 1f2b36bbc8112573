cmdline
@EXAMPLES@/cmdline-options.txt
tables=(a,b)
rows=0
