cmdline
--string
--quote
--undeclared
@EXAMPLES@/cmdline-options.txt
 extra='x' log='1' parfile=@EXAMPLES@/cmdline-params.txt
