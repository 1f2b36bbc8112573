help
nosuch
