help
find
