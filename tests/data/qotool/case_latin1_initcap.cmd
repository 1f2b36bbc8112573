case
--initcap
@EXAMPLES@/case-latin1.txt
