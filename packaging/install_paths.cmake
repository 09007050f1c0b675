# Run with cmake -P at build time: copies IN to OUT with the data directory of a default build
# (/usr/local/share/wexla) replaced by the one this build installs into, DATADIR, so that the
# installed manual page names where the program looks.
file(READ "${IN}" text)
string(REPLACE "/usr/local/share/wexla" "${DATADIR}" text "${text}")
file(WRITE "${OUT}" "${text}")
