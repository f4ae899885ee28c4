"""Builds zt._zt with libzt compiled in from the checkout's lib/, so that the
wheel needs no libzt of its own; the version is the project's, from the top
CMakeLists.txt, and the description README.md's section on Python.  The
build's own files go to a temporary directory, so that the checkout stays
as it was."""
import glob
import os
import re
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.relpath(os.path.join(here, ".."), here)
# Every source of the library, so that a new layer needs no change here.
lib_sources = sorted(os.path.join(top, "lib", os.path.basename(path))
                     for path in glob.glob(os.path.join(here, "..", "lib", "*.cpp")))

with open(os.path.join(here, "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read()).group(1)
with open(os.path.join(here, "..", "README.md"), encoding="utf-8") as readme:
    python_section = re.search(r"^## Python\n.*?(?=^## )", readme.read(), re.M | re.S).group(0)
# Removed when setup.py ends.
build_dir = tempfile.TemporaryDirectory(prefix="zt-build-")


class BuildExt(build_ext):
    """libzt is C++ built as lib/CMakeLists.txt builds it (no exceptions, no
    run-time type information), the module C; each file gets its language's
    flags."""

    def build_extensions(self):
        compile_one = self.compiler._compile

        def compile_by_language(obj, src, ext, cc_args, extra_postargs, pp_opts):
            if src.endswith(".cpp"):
                extra = ["-std=c++17", "-fno-exceptions", "-fno-rtti"]
            else:
                extra = ["-std=c11"]
            compile_one(obj, src, ext, cc_args, extra_postargs + extra, pp_opts)

        self.compiler._compile = compile_by_language
        if ".cpp" not in self.compiler.src_extensions:
            self.compiler.src_extensions.append(".cpp")
        super().build_extensions()


setup(
    version=version,
    long_description="# zt\n\n" + python_section.split("\n", 1)[1],
    long_description_content_type="text/markdown",
    packages=["zt"],
    package_data={"zt": ["py.typed", "*.pyi"]},
    options={"build": {"build_base": os.path.join(build_dir.name, "build")},
             "egg_info": {"egg_base": build_dir.name}},
    ext_modules=[
        Extension(
            "zt._zt",
            sources=["_ztmodule.c"] + lib_sources,
            include_dirs=[os.path.join(top, "include")],
            define_macros=[("ZT_PACKAGE_VERSION", '"%s"' % version)],
            # No folder of the build machine in the extension (Python's
            # flags give debugging information): one source, one extension.
            extra_compile_args=["-fvisibility=hidden", "-O2",
                                "-ffile-prefix-map=%s=." % os.path.dirname(here)],
            extra_link_args=["-pthread", "-Wl,--version-script=" + os.path.join(here, "exports.map")],
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
