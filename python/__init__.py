"""The Trellion look for pipeline scripts: NumPy arrays and image files through the same plug-in,
parameters, presets and bytes as `trellion render`."""

from ._trellion import (  # noqa: F401
    RenderError,
    apply,
    load_preset,
    max_pixels,
    params,
    plugin_path,
    render,
    save_preset,
)

__all__ = ["RenderError", "apply", "load_preset", "max_pixels", "params", "plugin_path", "render", "save_preset"]
