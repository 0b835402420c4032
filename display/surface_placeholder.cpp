// placeholder until the surface lands
