cmdline
--show
@EXAMPLES@/cmdline-options.txt
out.dat
mode=FAST
parfile=@EXAMPLES@/cmdline-params.txt
