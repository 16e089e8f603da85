#!/usr/bin/env bash
# One check of an installed copy of the library.
#   check_install.sh CHECK PREFIX SOURCE_DIR
#     layout         the versioned library and its links, the headers, the CMake package, plax.pc
#     cmake-package  the minimal example and a C++ engine host, built with find_package(plax)
#     pkg-config     the minimal example, built with the flags of plax.pc
#     symbols        the library exports the public functions and engine classes, and nothing else
#     readme         the README's C example is examples/minimal.c
# The environment names CMAKE, CC and CXX; SANITIZE_FLAGS, those the library was built with (empty
# for none), and SANITIZE_C_LINK_FLAGS, what a C program on it then links too; LIBDIR, below the
# prefix; VERSION; and CONFIG, the build type in lower case.
set -euo pipefail
check=$1 prefix=$2 source=$3
libdir=$prefix/$LIBDIR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The example must start, find libplax.so and refuse a call without arguments.
run_minimal() {
  local status=0
  "$@" >"$work/out" 2>&1 || status=$?
  ((status == 2)) && grep -q '^usage:' "$work/out" || fail "$* ended with $status: $(cat "$work/out")"
}

# The public C functions, as the headers declare them.
declared_functions() {
  grep -hv '^#' "$source"/include/plax/*.h | tr '\n' ' ' | grep -oE 'PLAX_API[^;(]*\(' |
    grep -oE '[A-Za-z_][A-Za-z0-9_]*\($' | tr -d '(' | sort -u
}

# The exported classes of the given headers, namespace and all.
exported_classes() {
  local header
  for header; do
    awk '/^namespace [a-z_]+ \{/ { space = $2 }
         /^(class|struct) PLAX_API / { print space "::" $3 }' "$source/include/plax/$header"
  done | sort -u
}

case $check in
  layout)
    major=${VERSION%%.*}
    [[ $(readlink "$libdir/libplax.so") == "libplax.so.$major" ]] || fail "libplax.so is no link to libplax.so.$major"
    [[ $(readlink "$libdir/libplax.so.$major") == "libplax.so.$VERSION" ]] || fail "libplax.so.$major is no link to libplax.so.$VERSION"
    [[ -f $libdir/libplax.so.$VERSION && ! -L $libdir/libplax.so.$VERSION ]] || fail "libplax.so.$VERSION is missing"
    soname=$(readelf -d "$libdir/libplax.so.$VERSION" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [[ $soname == "libplax.so.$major" ]] || fail "SONAME is '$soname'"
    for header in "$source"/include/plax/*; do
      cmp -s "$header" "$prefix/include/plax/${header##*/}" || fail "${header##*/} is not installed as it is"
    done
    expected=$(
      cd "$source" && ls include/plax/*
      printf '%s\n' "$LIBDIR"/libplax.so{,."$major",."$VERSION"} "$LIBDIR/pkgconfig/plax.pc" \
        "$LIBDIR"/cmake/plax/plax-{config,config-version,targets,targets-"$CONFIG"}.cmake
    )
    installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||')
    extra=$(comm -13 <(sort <<<"$expected") <(sort <<<"$installed"))
    missing=$(comm -23 <(sort <<<"$expected") <(sort <<<"$installed"))
    [[ -z $extra && -z $missing ]] || fail "installed but not expected: [$extra]; expected but missing: [$missing]"
    got=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion plax)
    [[ $got == "$VERSION" ]] || fail "plax.pc gives version $got"
    ;;

  cmake-package)
    cp "$source/tests/install/consumer.cmake" "$work/CMakeLists.txt"
    cp "$source/examples/minimal.c" "$source/tests/install/engine_host.cpp" "$work/"
    "$CMAKE" -S "$work" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
      -DCMAKE_C_FLAGS="$SANITIZE_FLAGS" -DCMAKE_CXX_FLAGS="$SANITIZE_FLAGS" \
      -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE_C_LINK_FLAGS" >"$work/configure.log" ||
      fail "configure: $(cat "$work/configure.log")"
    "$CMAKE" --build "$work/build" >"$work/build.log" || fail "build: $(cat "$work/build.log")"
    # The programs find the library in the installed copy, through their run path.
    run_minimal "$work/build/minimal"
    out=$("$work/build/engine_host")
    [[ $out == *VoMediaEngine*linked ]] || fail "engine_host printed '$out'"
    ;;

  pkg-config)
    flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs plax)
    # shellcheck disable=SC2086 # the flags are words
    "$CC" -std=c99 -Wall -Werror $SANITIZE_FLAGS "$source/examples/minimal.c" $flags $SANITIZE_C_LINK_FLAGS \
      -o "$work/minimal"
    LD_LIBRARY_PATH=$libdir run_minimal "$work/minimal"
    ;;

  symbols)
    library=$libdir/libplax.so.$VERSION
    nm -D --defined-only "$library" | awk '{ print $3 }' >"$work/mangled"
    c++filt <"$work/mangled" >"$work/exported"
    # C functions come out of c++filt as they went in.
    grep -E '^plax_' "$work/exported" | sort -u >"$work/functions"
    problems=()
    missing=$(comm -23 <(declared_functions) "$work/functions")
    extra=$(comm -13 <(declared_functions) "$work/functions")
    [[ -z $missing ]] || problems+=("declared but not exported:"$'\n'"$missing")
    [[ -z $extra ]] || problems+=("exported but not declared:"$'\n'"$extra")

    # The engine classes and the records they take.
    mapfile -t classes < <(exported_classes engine.hpp engine_types.hpp)
    alternatives=$(printf '%s|' "${classes[@]}")
    alternatives=${alternatives%|}
    # A member of an exported class, its vtable or its type information; not a lambda, local or
    # template instance inside a member, and nothing of the standard library's own.
    member="^(${alternatives})::(~?[A-Za-z_][A-Za-z0-9_]*|operator[^(]+)(\[abi:cxx11\])?\(.*\)( const)?$"
    special="^(vtable|typeinfo|typeinfo name) for (${alternatives})$"
    inner='\{lambda|\{unnamed|\(anonymous namespace\)|\)::'
    grep -vE '^plax_' "$work/exported" >"$work/cxx" || true
    stray=$({ grep -vE "$member|$special" "$work/cxx" || true; grep -E "$inner" "$work/cxx" || true; } | sort -u)
    [[ -z $stray ]] || problems+=("exported but not public:"$'\n'"$stray")

    mapfile -t engine_classes < <(exported_classes engine.hpp)
    ((${#engine_classes[@]})) || problems+=("no engine classes found in engine.hpp")
    for class in "${engine_classes[@]}"; do
      for kind in vtable typeinfo "typeinfo name"; do
        grep -qxF "$kind for $class" "$work/exported" || problems+=("$kind for $class is not exported")
      done
    done
    ((${#problems[@]} == 0)) || fail "$(printf '%s\n' "${problems[@]}")"
    echo "$(wc -l <"$work/functions") functions and $(wc -l <"$work/cxx") C++ symbols exported"
    ;;

  readme)
    awk '/^```c$/ { inside = 1; found = 1; next } inside && /^```$/ { exit } inside { print }
         END { exit !found }' "$source/README.md" >"$work/example.c" || fail "README.md has no \`\`\`c example"
    diff -u "$source/examples/minimal.c" "$work/example.c" || fail "README.md's example is not examples/minimal.c"
    ;;

  *) fail "unknown check $check" ;;
esac
