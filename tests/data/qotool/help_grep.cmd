grep
--help
