case
--lower
@EXAMPLES@/case-utf8.txt
