# Empties (or makes) the folder DIR: run before a fuzz test, so that each short run starts from
# the seed corpus alone and its result depends only on the seed and the checked-in inputs.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
