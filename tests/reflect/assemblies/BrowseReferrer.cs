// References one assembly that lies beside it and one that is nowhere to be found.
public class Referrer { public Leaf Near; public Ghost Missing; }
