case
--initcap
@EXAMPLES@/case-utf8.txt
