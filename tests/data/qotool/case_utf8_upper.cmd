case
--upper
@EXAMPLES@/case-utf8.txt
