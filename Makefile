# Builds the release program through CMake, the way OpenBench and other
# testing frameworks build an engine:
#
#   make                          the program as ./kelvo
#   make -j EXE=out/kelvo-ob      the program at that path (made relative to
#                                 this folder when not absolute)
#   make CXX=clang++              another compiler (CC follows: clang, gcc-12)
#   make SYZYGY=OFF               without Syzygy tables (AUTO: when Fathom is
#                                 installed; ON: fail without it)
#   make clean                    removes the build folders and the program
#
# The build folder is build/make-<compiler>, so two compilers never share one.
# The bitbase library egbbso.so is copied beside the program.

EXE ?= kelvo
SYZYGY ?= AUTO
CMAKE ?= cmake
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

# A C++ compiler given without a C one brings its own: clang++-14 gives
# clang-14, g++-12 gives gcc-12.
ifeq ($(origin CC),default)
  ifneq ($(origin CXX),default)
    CC := $(subst g++,gcc,$(subst clang++,clang,$(CXX)))
  endif
endif

BUILD := build/make-$(notdir $(CXX))
EXE_DIR := $(patsubst %/,%,$(dir $(EXE)))

.PHONY: all kelvo clean
.NOTPARALLEL:

all: kelvo

kelvo:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF \
	  -DKELVO_SYZYGY=$(SYZYGY) -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_C_COMPILER=$(CC)
	$(CMAKE) --build $(BUILD) --target kelvo --parallel $(JOBS)
	mkdir -p $(EXE_DIR)
	cp $(BUILD)/kelvo $(EXE)
	if [ -f $(BUILD)/egbbso.so ]; then cp $(BUILD)/egbbso.so $(EXE_DIR)/egbbso.so; fi

clean:
	rm -rf build/make-*
	rm -f $(EXE)
