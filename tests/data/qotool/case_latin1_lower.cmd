case
--lower
@EXAMPLES@/case-latin1.txt
