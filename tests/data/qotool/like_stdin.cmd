like
x_y
