case
--initcap
