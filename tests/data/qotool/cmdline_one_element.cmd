cmdline
--undeclared
@EXAMPLES@/cmdline-options.txt
extra=x' log='1
