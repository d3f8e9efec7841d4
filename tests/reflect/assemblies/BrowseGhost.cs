// Referenced, but never installed anywhere.
public class Ghost {}
