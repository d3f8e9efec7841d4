// Found only beside the assembly that references it.
public class Leaf {}
