// placeholder translation unit for header-only modules
